// TwitterClient: the signed client of the Twitter REST API v1.1 user
// timeline, one source of timeline pages.
#ifndef FLOCKSCOPE_API_TWITTER_CLIENT_H_
#define FLOCKSCOPE_API_TWITTER_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/decode.h"
#include "api/exchange.h"
#include "api/oauth.h"
#include "api/pageClient.h"
#include "api/timeline.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/failure.h"

namespace flockscope {

inline constexpr std::string_view kApiBase = "https://api.twitter.com/1.1/";
inline constexpr std::string_view kUserTimelinePath = "statuses/user_timeline.json";
// Statuses asked for in one request.
inline constexpr std::int64_t kPageSize = 200;

class TwitterClient : public PageClient {
 public:
  // Holds the credentials, the transport and the clock that requests are
  // signed with; sends nothing. The nonce defaults to the system's random
  // source.
  TwitterClient(OAuthCredentials credentials, std::unique_ptr<Transport> transport,
                Clock& clock = systemClock(), NonceSource nonce = makeNonce);

  // The GET of the user timeline for `query`, signed with a fresh nonce and
  // the current time; a kSystem failure when either cannot be had.
  Result<SignedRequest> signTimelineRequest(const TimelineQuery& query) const;

  // One page per request, up to `pages` requests.
  FetchLimits limitsFor(int pages) const override;

  // Pages overlap by their seam status: pages × 199 + 1 (0 for no pages).
  std::size_t reportDepth(int pages) const override;

  // The user timeline of `request.account`: 200 statuses up to and including
  // the cursor's max_id. Each page's cursor is the id of its last status;
  // an empty page has none.
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;

  // A 429 answer is a kRateLimited failure as rateLimitFailure makes it. The
  // service error of code 453 (this access level may not read the timeline)
  // gets the hint of withAccessLevelHint.
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

  Clock& clock() const { return clock_; }

 private:
  // The page of an answer to `query`.
  Result<TimelinePage> readAnswer(const TimelineQuery& query, Result<HttpReply> reply) const;

  OAuthCredentials credentials_;
  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  NonceSource nonce_;
  std::unordered_map<std::uint64_t, TimelineQuery> started_;  // by tag
  mutable AnswerParser parser_;  // of every answer; reading one changes nothing else
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TWITTER_CLIENT_H_
