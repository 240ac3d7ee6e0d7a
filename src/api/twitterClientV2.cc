/*
 * Fetches timelines by user id, which first has to be found from the account name. ids_ holds,
 * under the lowercase name, either the id or the failure of its lookup; lookUp fills it in
 * batches, and startPage looks up a name still missing there. Such a lookup turns into the
 * timeline request inside nextPage, under the same tag, so the caller sees one request and one
 * page. Pages that fail without being sent wait in ready_.
 */
#include "api/twitterClientV2.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <utility>

#include "api/decodeV2.h"
#include "base/ascii.h"
#include "base/isoTime.h"

namespace flockscope {
namespace {

// The failure of an answer the decoder refused, with a rate limit's reset.
Failure answerFailure(Failure failure, const HttpReply& reply) {
  if (failure.kind == Failure::Kind::kRateLimited) return rateLimitFailure(failure, reply);
  return failure;
}

// Decodes `reply` with `decode`, out of memory as a failure of its own.
template <class Decode>
auto decodeReply(const HttpReply& reply, Decode decode) -> decltype(decode()) {
  // Shared by both kinds of answer: the decoder comes as a callable returning a Result, and its
  // failure is completed from the reply here.
  try {
    auto decoded = decode();
    if (!decoded) return std::unexpected(answerFailure(decoded.error(), reply));
    return decoded;
  } catch (const std::bad_alloc&) {
    return std::unexpected(outOfMemory());
  }
}

// The outer failure means that the whole request failed, an inner one that a single name did.
// Callers read the inner results by the position of the name in `names`.
Result<std::vector<Result<std::string>>> readLookup(AnswerParser& parser, Result<HttpReply> reply,
                                                    const std::vector<std::string>& names) {
  if (!reply) return std::unexpected(reply.error());
  return decodeReply(*reply,
                     [&] { return decodeUserIdsV2(parser, reply->status, reply->body, names); });
}

Result<TimelinePage> readTimeline(AnswerParser& parser, Result<HttpReply> reply, bool full_text) {
  if (!reply) return std::unexpected(reply.error());
  Result<TimelinePageV2> page = decodeReply(
      *reply, [&] { return decodeTimelineV2(parser, reply->status, reply->body, full_text); });
  if (!page) return std::unexpected(page.error());
  TimelinePage out{std::move(page->tweets), std::nullopt};
  if (page->next_token) out.next = PageCursor{.max_id = 0, .token = std::move(*page->next_token)};
  // No token alone is not taken as the end: an answer with neither token, meta nor tweets leaves
  // the question open. out.tweets is tested because page->tweets has been moved from.
  out.says_nothing_follows = !out.next && (page->has_meta || !out.tweets.empty());
  return out;
}

}  // namespace

bool isUsername(std::string_view name) {
  // 1 to 15 characters. The ranges are spelled out so that the result does not depend on the
  // locale and bytes above 127 are refused.
  return !name.empty() && name.size() <= 15 && std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

TwitterClientV2::TwitterClientV2(ClientCredentials credentials,
                                 std::unique_ptr<Transport> transport, Clock& clock,
                                 NonceSource nonce)
    : credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      clock_(clock),
      nonce_(std::move(nonce)) {}

Result<SignedRequest> TwitterClientV2::signGet(std::string_view path,
                                               const Parameters& parameters) const {
  std::string base_uri = std::string(kApiBaseV2) + std::string(path);
  // A bearer token is sent as it is, without nonce or time; the other credentials sign each
  // request.
  if (const auto* bearer = std::get_if<BearerToken>(&credentials_)) {
    // The token goes into a header line as it is.
    if (std::ranges::any_of(bearer->token, [](char c) {
          // Refuses bytes up to 32 and 127; a line break, for one, would end the header line
          // early. Without the cast, bytes from 128 up could be negative chars and be refused as
          // well.
          return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
        })) {
      return std::unexpected(
          Failure{Failure::Kind::kSystem, "the bearer token holds a blank or control character"});
    }
    std::string url = std::move(base_uri);
    if (!parameters.empty()) url += '?' + buildQueryString(parameters);
    return SignedRequest{std::move(url), "Bearer " + bearer->token};
  }
  Result<std::string> nonce = nonce_();
  if (!nonce) return std::unexpected(nonce.error());
  // Qualified because the member of the same name hides the free function.
  return flockscope::signGet(std::move(base_uri), parameters,
                             std::get<OAuthCredentials>(credentials_), *nonce, clock_.nowSeconds());
}

// Finds the ids of many names before their pages are started. It must run while no page request is
// under way, because it takes whatever exchange ends and drops those that are not its own.
void TwitterClientV2::lookUp(const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (std::size_t first : firstOfEachName(names)) {
    // A name that is no username would fail the whole request it is in.
    if (!isUsername(names[first]) || ids_.contains(lowerAscii(names[first]))) continue;
    wanted.push_back(names[first]);
  }
  std::unordered_map<std::uint64_t, std::vector<std::string>> under_way;
  // With a batch size of 3, seven names would go out as 3, 3 and 1; min keeps the last batch
  // within `wanted`.
  for (std::size_t first = 0; first < wanted.size(); first += kUsernamesPerLookup) {
    auto from = wanted.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<std::string> batch(from, from + static_cast<std::ptrdiff_t>(std::min(
                                                    kUsernamesPerLookup, wanted.size() - first)));
    std::string joined;
    // Names here are never empty, so `joined` is empty only before the first one and no comma
    // leads the list.
    for (const std::string& name : batch) joined += (joined.empty() ? "" : ",") + name;
    Result<SignedRequest> signed_request = signGet("users/by", {{"usernames", joined}});
    if (!signed_request) {
      // The failure is kept for each name of the batch, and startPage reports it when the name is
      // asked for.
      for (const std::string& name : batch)
        ids_.emplace(lowerAscii(name), std::unexpected(signed_request.error()));
      continue;
    }
    // Tags count down from kFirstLookupTag. Nothing is erased before all batches have started, so
    // the size differs for each and no tag repeats; a batch that could not be signed uses none.
    std::uint64_t tag = kFirstLookupTag - under_way.size();
    transport_->start(tag, std::move(signed_request->url),
                      std::move(signed_request->authorization));
    under_way.emplace(tag, std::move(batch));
  }
  while (!under_way.empty()) {
    std::optional<Exchange> exchange = transport_->next(std::nullopt);
    if (!exchange) break;  // the names left are looked up alone
    auto batch = under_way.find(exchange->tag);
    if (batch == under_way.end()) continue;
    Result<std::vector<Result<std::string>>> ids =
        readLookup(parser_, std::move(exchange->reply), batch->second);
    for (std::size_t i = 0; i < batch->second.size(); ++i) {
      // A failure of the whole request is stored under each of its names, otherwise each name gets
      // its own result.
      ids_.insert_or_assign(lowerAscii(batch->second[i]),
                            ids ? (*ids)[i] : Result<std::string>(std::unexpected(ids.error())));
    }
    under_way.erase(batch);
  }
}

// 0 stands for a name not looked up, one whose lookup failed, and an id that is no positive 64-bit
// number.
std::int64_t TwitterClientV2::userId(std::string_view name) const {
  auto known = ids_.find(lowerAscii(name));
  if (known == ids_.end() || !known->second) return 0;
  std::int64_t id = 0;
  const std::string& text = *known->second;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be digits of a number that fits: "12x" stops before the end and an
  // overflow sets the error, so both give 0.
  return error == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
}

FetchLimits TwitterClientV2::limitsFor(int pages) const {
  if (pages <= 0) return FetchLimits{.requests = 0, .tweets = 0};
  return FetchLimits{.requests = pages * 3, .tweets = reportDepth(pages)};
}

// Takes one of three ways: an unknown name is looked up first, a known failure becomes a page at
// once, and a known id starts its timeline.
std::optional<Failure> TwitterClientV2::startPage(std::uint64_t tag, const PageRequest& request) {
  auto known = ids_.find(lowerAscii(request.account));
  if (known == ids_.end()) {
    // The name becomes part of the path, so it is escaped: "a b" is sent as "a%20b".
    Result<SignedRequest> signed_request =
        signGet("users/by/username/" + percentEncode(request.account), {});
    if (!signed_request) return signed_request.error();
    // The whole request is kept, since the timeline request that follows the lookup is built from
    // it.
    started_[tag] = Started{.lookup = true, .request = request};
    transport_->start(tag, std::move(signed_request->url),
                      std::move(signed_request->authorization));
    return std::nullopt;
  }
  if (!known->second) {
    Failure failure = known->second.error();
    // A failure that may pass is forgotten, so the next request for this account looks it up
    // afresh. It was copied out above because erasing destroys the stored one.
    if (mayPass(failure)) ids_.erase(known);
    ready_.push_back(TaggedPage{tag, std::unexpected(std::move(failure))});
    return std::nullopt;
  }
  return startTimeline(tag, request, *known->second);
}

std::optional<Failure> TwitterClientV2::startTimeline(std::uint64_t tag, const PageRequest& request,
                                                      const std::string& id) {
  Parameters parameters = {{"max_results", std::to_string(kPostsPerRequestV2)},
                           {"tweet.fields", std::string(kPostFieldsV2)}};
  // A token's page keeps the bounds of the first page, as the service asks.
  if (!request.cursor.token.empty()) {
    parameters.emplace_back("pagination_token", request.cursor.token);
  }
  // A max_id of 100 is to be included, so until_id is 101. The largest 64-bit value is left out,
  // since adding 1 to it would overflow; 0 means no bound.
  if (request.cursor.max_id > 0 &&
      request.cursor.max_id < std::numeric_limits<std::int64_t>::max()) {
    // The service's upper bound excludes its id.
    parameters.emplace_back("until_id", std::to_string(request.cursor.max_id + 1));
  }
  if (request.since_id != 0) parameters.emplace_back("since_id", std::to_string(request.since_id));
  // The service's time bounds both include their second.
  if (request.start_time) parameters.emplace_back("start_time", isoTimeText(*request.start_time));
  if (request.end_time) parameters.emplace_back("end_time", isoTimeText(*request.end_time));
  Result<SignedRequest> signed_request = signGet("users/" + id + "/tweets", parameters);
  if (!signed_request) return signed_request.error();
  // After a lookup this stores the request again under the same tag, now marked as a timeline, so
  // the next answer is read as a page.
  started_[tag] = Started{.lookup = false, .request = request};
  transport_->start(tag, std::move(signed_request->url), std::move(signed_request->authorization));
  return std::nullopt;
}

std::optional<TaggedPage> TwitterClientV2::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  // The callback gives a page, or nothing when the exchange only led to another request.
  return awaitPage(
      ready_, *transport_, clock_, started_, timeout,
      [&](Exchange&& exchange, Started& request) -> std::optional<TaggedPage> {
        if (!request.lookup) {
          return TaggedPage{exchange.tag, readTimeline(parser_, std::move(exchange.reply),
                                                       request.request.full_text)};
        }
        // The account's id, then at once its first timeline request.
        Result<std::vector<Result<std::string>>> ids =
            readLookup(parser_, std::move(exchange.reply), {request.request.account});
        Result<std::string> id =
            ids ? std::move((*ids)[0]) : Result<std::string>(std::unexpected(ids.error()));
        if (!id) {
          // Only a lasting failure is remembered; after one that may pass, the next startPage
          // tries the lookup again.
          if (!mayPass(id.error())) ids_.emplace(lowerAscii(request.request.account), id);
          return TaggedPage{exchange.tag, std::unexpected(id.error())};
        }
        // Requests for one account may each have started a lookup before the first answer came;
        // the latest id replaces the stored one.
        ids_.insert_or_assign(lowerAscii(request.request.account), *id);
        // The caller's startPage returned long ago, so a failure to start now has to come back as
        // the page of its tag.
        if (std::optional<Failure> failure = startTimeline(exchange.tag, request.request, *id)) {
          return TaggedPage{exchange.tag, std::unexpected(std::move(*failure))};
        }
        // No page yet: the timeline request is now under way and its answer will come under this
        // same tag.
        return std::nullopt;
      });
}

}  // namespace flockscope
