// TwitterClient: the signed client of the Twitter REST API v1.1.
#ifndef FLOCKSCOPE_API_TWITTER_CLIENT_H_
#define FLOCKSCOPE_API_TWITTER_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/oauth.h"
#include "api/timeline.h"
#include "api/transport.h"
#include "failure.h"

namespace flockscope {

inline constexpr std::string_view kApiBase = "https://api.twitter.com/1.1/";
inline constexpr std::string_view kUserTimelinePath = "statuses/user_timeline.json";

// One request, ready to send.
struct SignedRequest {
  std::string url;
  std::string authorization;  // the "Authorization" header value
};

// The time of day of `unix_seconds` in UTC, "HH:MM:SS".
std::string utcTimeOfDay(std::int64_t unix_seconds);

class TwitterClient {
 public:
  using NonceSource = std::function<Result<std::string>()>;
  using Clock = std::function<std::int64_t()>;  // seconds since the Unix epoch

  // Holds the credentials and the transport; sends nothing. The nonce and
  // the clock default to the system's random source and time.
  TwitterClient(OAuthCredentials credentials, std::unique_ptr<Transport> transport,
                NonceSource nonce = makeNonce, Clock clock = systemTime);

  // The GET of the user timeline for `query`, signed with a fresh nonce and
  // the current time; a kSystem failure when either cannot be had.
  Result<SignedRequest> signTimelineRequest(const TimelineQuery& query) const;

  // One signed GET of the user timeline, decoded. A failed exchange gives
  // its failure and no page; there is no retry. A 429 answer whose
  // x-rate-limit-reset header holds a time adds " (limit resets at HH:MM:SS
  // UTC)" to its message and that time to the failure.
  Result<std::vector<Tweet>> fetchTimelinePage(const TimelineQuery& query);

  // The same request, started to run alongside others; its page comes from
  // nextTimelinePage() under `tag`. A request that cannot be signed is not
  // started: its failure is given back at once.
  std::optional<Failure> startTimelinePage(std::uint64_t tag, const TimelineQuery& query);

  // The next started request to end, with its tag and its page decoded as
  // by fetchTimelinePage(); nothing when `timeout` passes first, or at once
  // when no request is under way.
  struct TaggedPage {
    std::uint64_t tag;
    Result<std::vector<Tweet>> page;
  };
  std::optional<TaggedPage> nextTimelinePage(std::optional<std::chrono::milliseconds> timeout);

  // The clock the requests are signed with.
  std::int64_t now() const { return clock_(); }

  static std::int64_t systemTime();

 private:
  // The page of an answer to `query`.
  Result<std::vector<Tweet>> readAnswer(const TimelineQuery& query, Result<HttpReply> reply) const;

  OAuthCredentials credentials_;
  std::unique_ptr<Transport> transport_;
  NonceSource nonce_;
  Clock clock_;
  std::unordered_map<std::uint64_t, TimelineQuery> started_;  // by tag
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TWITTER_CLIENT_H_
