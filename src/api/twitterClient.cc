/*
 * Fetches user timelines page by page with signed requests. startPage signs and sends a query and
 * keeps it under its tag; nextPage takes the next ended exchange, finds that query again and
 * decodes the answer by it. The id of a page's last status becomes the cursor from which the
 * caller builds the request for the following page.
 */
#include "api/twitterClient.h"

#include <new>

#include "api/decode.h"
#include "api/decodeV2.h"
#include "api/query.h"

namespace flockscope {

TwitterClient::TwitterClient(OAuthCredentials credentials, std::unique_ptr<Transport> transport,
                             Clock& clock, NonceSource nonce)
    : credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      clock_(clock),
      nonce_(std::move(nonce)) {}

Result<SignedRequest> TwitterClient::signTimelineRequest(const TimelineQuery& query) const {
  Result<std::string> nonce = nonce_();
  if (!nonce) return std::unexpected(nonce.error());
  return signGet(std::string(kApiBase) + std::string(kUserTimelinePath), queryParameters(query),
                 credentials_, *nonce, clock_.nowSeconds());
}

FetchLimits TwitterClient::limitsFor(int pages) const { return FetchLimits{.requests = pages}; }

std::size_t TwitterClient::reportDepth(int pages) const {
  // max_id includes its own status, so each page after the first repeats one: 3 pages give 3 × 199
  // + 1 = 598 distinct statuses, not 600. The cast comes before the product, which is thus not
  // computed in int.
  return pages <= 0 ? 0 : static_cast<std::size_t>(pages) * 199 + 1;
}

std::optional<Failure> TwitterClient::startPage(std::uint64_t tag, const PageRequest& request) {
  TimelineQuery query{.screen_name = request.account,
                      .count = kPageSize,
                      .max_id = request.cursor.max_id,
                      .full_text = request.full_text,
                      .since_id = request.since_id};
  Result<SignedRequest> signed_request = signTimelineRequest(query);
  if (!signed_request) return signed_request.error();
  // Stored only once signing has worked, so a request that was never sent leaves no entry behind.
  started_[tag] = std::move(query);
  transport_->start(tag, std::move(signed_request->url), std::move(signed_request->authorization));
  return std::nullopt;
}

std::optional<TaggedPage> TwitterClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Exchange> exchange = transport_->next(timeout);
  if (!exchange) return std::nullopt;
  std::optional<TimelineQuery> query = takeStarted(started_, exchange->tag);
  // An exchange without a remembered query still gives a page under its tag, a failure, since
  // there is no query to decode it by.
  if (!query) return TaggedPage{exchange->tag, std::unexpected(unsentRequestFailure())};
  return TaggedPage{exchange->tag, readAnswer(*query, std::move(exchange->reply))};
}

Result<TimelinePage> TwitterClient::readAnswer(const TimelineQuery& query,
                                               Result<HttpReply> reply) const {
  if (!reply) return std::unexpected(reply.error());
  Result<std::vector<Tweet>> tweets = [&]() -> Result<std::vector<Tweet>> {
    try {
      // Running out of memory while decoding fails this page alone and does not unwind through
      // nextPage.
      return decodeAnswer(parser_, reply->status, reply->body, query.full_text);
    } catch (const std::bad_alloc&) {
      return std::unexpected(outOfMemory());
    }
  }();
  if (tweets) {
    TimelinePage page{std::move(*tweets), std::nullopt};
    // The id is passed on as it is, not lowered by one, which makes the next page begin with this
    // same status.
    if (!page.tweets.empty()) page.next = PageCursor{.max_id = page.tweets.back().id, .token = {}};
    // Only an empty page says that nothing follows; one with fewer statuses than asked for does
    // not.
    page.says_nothing_follows = page.tweets.empty();
    return page;
  }
  if (reply->status != 429) return std::unexpected(withAccessLevelHint(tweets.error()));
  // The reply goes along because the failure is built from the answer as well as from the decoded
  // error.
  return std::unexpected(rateLimitFailure(tweets.error(), *reply));
}

}  // namespace flockscope
