/*
 * Fetches an account's posts in two chained requests: a profile lookup that yields the DID, then
 * feed pages under that DID. prepare() fills profiles_ ahead of time; startPage() starts a feed,
 * starts a missing lookup, or queues a failure in ready_; nextPage() turns answers into pages. The
 * tag joins the steps: started_ keeps under it which step is under way and the request it serves.
 * prepare() drops answers whose tag it did not give out, so it must run while no page is under
 * way.
 */
#include "api/blueskyClient.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

#include "api/blueskyLinks.h"
#include "api/exchange.h"
#include "api/query.h"
#include "base/ascii.h"

namespace flockscope {
namespace {

// The failure of a name that is neither a handle nor a DID.
Failure notABlueskyName() {
  return Failure{Failure::Kind::kInvalid, "neither a Bluesky handle nor a DID"};
}

// Runs `decode`, out of memory as a failure of its own.
template <class Decode>
auto decoded(Decode decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

}  // namespace

Failure blueskyRateLimitFailure(Failure failure, const HttpReply& reply) {
  failure.kind = Failure::Kind::kRateLimited;
  std::string_view text = reply.header("ratelimit-reset").value_or("");
  std::int64_t reset = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reset);
  // The header counts only when all of it is one positive number: "12x" fails the end check, and a
  // value too large for 64 bits sets the error. Otherwise the message and the reset time stay as
  // they were.
  if (!text.empty() && text.front() != '-' && error == std::errc() &&
      end == text.data() + text.size() && reset > 0) {
    failure.message += " (limit resets at " + utcTimeOfDay(reset) + " UTC)";
    failure.rate_limit_reset = reset;
  }
  return failure;
}

BlueskyClient::BlueskyClient(std::unique_ptr<Transport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(clock) {}

FetchLimits BlueskyClient::limitsFor(int pages) const {
  if (pages <= 0) return FetchLimits{.requests = 0, .tweets = 0};
  // Two pages allow 6 requests of up to 100 items, 600 in all, which leaves room for the items
  // readFeed() drops.
  return FetchLimits{.requests = pages * 3, .tweets = reportDepth(pages)};
}

void BlueskyClient::startLookup(std::uint64_t tag, const std::string& name) {
  transport_->start(
      tag, std::string(kBlueskyApiBase) + "app.bsky.actor.getProfile?actor=" + percentEncode(name),
      "");
}

void BlueskyClient::prepare(const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (std::size_t first : firstOfEachName(names)) {
    const std::string& name = names[first];
    if (isBlueskyName(name) && !profiles_.contains(lowerAscii(name))) wanted.push_back(name);
  }
  std::unordered_map<std::uint64_t, std::string> under_way;
  std::size_t next = 0;
  for (;;) {
    while (next < wanted.size() && under_way.size() < kProfilesAtOnce) {
      // Tags count down from kFirstLookupTag, one for each wanted name. `next` moves on only in
      // the emplace below, after the tag and the lookup have used it.
      std::uint64_t tag = kFirstLookupTag - next;
      startLookup(tag, wanted[next]);
      under_way.emplace(tag, wanted[next++]);
    }
    if (under_way.empty()) break;
    std::optional<Exchange> exchange = transport_->next(std::nullopt);
    if (!exchange) break;  // the names left are looked up at their first page
    auto name = under_way.find(exchange->tag);
    if (name == under_way.end()) continue;
    // Failed lookups are stored too: startPage() reports them when the account's first page is
    // asked for.
    profiles_.insert_or_assign(lowerAscii(name->second),
                               readProfile(std::move(exchange->reply), name->second));
    under_way.erase(name);
  }
}

// Returns nullopt on every path: a failure known at once is queued under its tag and so reaches
// the caller through nextPage(), as an answer would.
std::optional<Failure> BlueskyClient::startPage(std::uint64_t tag, const PageRequest& request) {
  if (!isBlueskyName(request.account)) {
    ready_.push_back(TaggedPage{tag, std::unexpected(notABlueskyName())});
    return std::nullopt;
  }
  auto known = profiles_.find(lowerAscii(request.account));
  if (known == profiles_.end()) {
    // The whole request is kept, so that nextPage() can start the feed from it once the profile is
    // there.
    started_[tag] = Started{.lookup = true, .request = request};
    startLookup(tag, request.account);
    return std::nullopt;
  }
  if (!known->second) {
    Failure failure = known->second.error();
    // A failure that may pass is reported once and forgotten, so the next request looks the name
    // up again; others stay and fail each later page without a request. The failure is copied
    // first because erasing invalidates `known`.
    if (mayPass(failure)) profiles_.erase(known);
    ready_.push_back(TaggedPage{tag, std::unexpected(std::move(failure))});
    return std::nullopt;
  }
  startFeed(tag, request, known->second->did);
  return std::nullopt;
}

void BlueskyClient::startFeed(std::uint64_t tag, const PageRequest& request,
                              const std::string& did) {
  std::string url =
      std::string(kBlueskyApiBase) + "app.bsky.feed.getAuthorFeed?actor=" + percentEncode(did) +
      "&limit=" + std::to_string(kPostsPerRequestBluesky) + "&filter=posts_with_replies";
  if (!request.cursor.token.empty()) url += "&cursor=" + percentEncode(request.cursor.token);
  // After a lookup this replaces the lookup's entry under the same tag, so the page comes back
  // under the tag startPage() was given.
  started_[tag] = Started{.lookup = false, .request = request};
  transport_->start(tag, std::move(url), "");
}

Result<BlueskyProfile> BlueskyClient::readProfile(Result<HttpReply> reply, std::string_view actor) {
  if (!reply) return std::unexpected(reply.error());
  Result<BlueskyProfile> profile =
      decoded([&] { return decodeBlueskyProfile(parser_, reply->status, reply->body, actor); });
  if (!profile && profile.error().kind == Failure::Kind::kRateLimited) {
    // The reply is still needed after decoding, because the reset time is in its headers and not
    // in the decoded failure.
    return std::unexpected(blueskyRateLimitFailure(profile.error(), *reply));
  }
  return profile;
}

Result<TimelinePage> BlueskyClient::readFeed(const PageRequest& request, Result<HttpReply> reply) {
  if (!reply) return std::unexpected(reply.error());
  Result<BlueskyFeedPage> feed =
      decoded([&] { return decodeBlueskyFeed(parser_, reply->status, reply->body); });
  if (!feed) {
    if (feed.error().kind == Failure::Kind::kRateLimited) {
      return std::unexpected(blueskyRateLimitFailure(feed.error(), *reply));
    }
    return std::unexpected(feed.error());
  }
  TimelinePage page;
  if (feed->cursor) page.next = PageCursor{.max_id = 0, .token = std::move(*feed->cursor)};
  const std::int64_t above = request.cursor.max_id, below = request.since_id;
  bool reached = false;
  for (Tweet& post : feed->posts) {
    // With since_id 50 and max_id 90, posts 95, 80 and 50 give a page of 80 alone, and 50 ends the
    // feed. The loop goes on after such a post, so a newer one behind it is still kept. A post
    // with id 0 passes both bounds.
    if (below != 0 && post.id != 0 && post.id <= below) {
      reached = true;
      continue;
    }
    if (above != 0 && post.id > above) continue;
    page.tweets.push_back(std::move(post));
  }
  // A post held already ends what is new: nothing below it is asked for.
  if (reached) page.next.reset();
  page.says_nothing_follows = !page.next;
  return page;
}

std::optional<TaggedPage> BlueskyClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  return awaitPage(
      ready_, *transport_, clock_, started_, timeout,
      [&](Exchange&& exchange, Started& started) -> std::optional<TaggedPage> {
        if (!started.lookup) {
          return TaggedPage{exchange.tag, readFeed(started.request, std::move(exchange.reply))};
        }
        // The account's DID, then at once its first feed page.
        Result<BlueskyProfile> profile =
            readProfile(std::move(exchange.reply), started.request.account);
        const std::string key = lowerAscii(started.request.account);
        if (!profile) {
          // Only a lasting failure is remembered; after one that may pass, the next startPage()
          // asks again.
          if (!mayPass(profile.error())) profiles_.insert_or_assign(key, profile);
          return TaggedPage{exchange.tag, std::unexpected(profile.error())};
        }
        // Copied because the next line moves the profile into the table.
        const std::string did = profile->did;
        profiles_.insert_or_assign(key, std::move(profile));
        startFeed(exchange.tag, started.request, did);
        return std::nullopt;
      });
}

}  // namespace flockscope
