// BlueskyClient: the client of Bluesky's public AppView, one source of
// timeline pages. An account is read in two steps: its DID from its profile
// (app.bsky.actor.getProfile), then its author feed page after page by
// cursor (app.bsky.feed.getAuthorFeed). No credentials: nothing is signed
// and no Authorization header is sent.
#ifndef FLOCKSCOPE_API_BLUESKY_CLIENT_H_
#define FLOCKSCOPE_API_BLUESKY_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/decode.h"
#include "api/decodeBluesky.h"
#include "api/pageClient.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/failure.h"

namespace flockscope {

inline constexpr std::string_view kBlueskyApiBase = "https://public.api.bsky.app/xrpc/";
// Feed items one request asks for (the service's most).
inline constexpr int kPostsPerRequestBluesky = 100;
// Profile lookups prepare() keeps under way at most.
inline constexpr std::size_t kProfilesAtOnce = 8;

// `failure`, the reason of the 429 answer `reply`, with the time its limit
// resets where the ratelimit-reset header gives it (seconds since the Unix
// epoch): " (limit resets at HH:MM:SS UTC)" added to its message.
Failure blueskyRateLimitFailure(Failure failure, const HttpReply& reply);

class BlueskyClient : public PageClient {
 public:
  // Sends over `transport`, timing its waits by `clock`; sends nothing yet.
  explicit BlueskyClient(std::unique_ptr<Transport> transport, Clock& clock = systemClock());

  // Pages of up to kPostsPerRequestBluesky posts until pages × 200 posts:
  // half again as many requests as full pages would take.
  FetchLimits limitsFor(int pages) const override;

  // Looks up the profiles of `names` before their feeds are asked for, up
  // to kProfilesAtOnce side by side, and waits for them; each name (ASCII
  // case aside) once. A name that is neither a handle nor a DID is not
  // asked for: its first page fails.
  void prepare(const std::vector<std::string>& names) override;

  // The posts of `request.account` after the cursor's token, its profile
  // looked up first where prepare() did not. The service bounds a feed
  // neither by id nor by time: the posts above cursor.max_id (when not 0)
  // are left out of the page, and those at or below since_id (when not 0)
  // too, the page then being the last.
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;

  // A page's cursor is the answer's cursor; an answer without one ends the
  // feed. Failures as blueskyFailure and blueskyRateLimitFailure say.
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Started {
    bool lookup = false;  // the account's profile, else a page of its feed
    PageRequest request;
  };

  // Starts the profile lookup of `name` under `tag`.
  void startLookup(std::uint64_t tag, const std::string& name);
  // Starts the feed page of `request` for the account `did` under `tag`.
  void startFeed(std::uint64_t tag, const PageRequest& request, const std::string& did);
  // The page of the answer `reply` to `request`.
  Result<TimelinePage> readFeed(const PageRequest& request, Result<HttpReply> reply);
  // The profile of `actor` (the name asked for) in the answer `reply`.
  Result<BlueskyProfile> readProfile(Result<HttpReply> reply, std::string_view actor);

  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  std::unordered_map<std::uint64_t, Started> started_;                // by tag
  std::unordered_map<std::string, Result<BlueskyProfile>> profiles_;  // by lower-case name
  std::deque<TaggedPage> ready_;  // pages that end without an exchange
  AnswerParser parser_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_BLUESKY_CLIENT_H_
