// Decoding of the Bluesky AppView's answers: an account's profile
// (app.bsky.actor.getProfile), a page of its author feed
// (app.bsky.feed.getAuthorFeed) into posts, and the failure of an answer
// outside 200-299 ({"error": NAME, "message": TEXT}).
#ifndef FLOCKSCOPE_API_DECODE_BLUESKY_H_
#define FLOCKSCOPE_API_DECODE_BLUESKY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/decode.h"
#include "base/failure.h"
#include "model/tweet.h"

namespace flockscope {

// Who an account is: its DID and its handle now.
struct BlueskyProfile {
  std::string did;
  std::string handle;
};

// One page of an author feed: its posts in the order sent, and the cursor
// of the page after it; none when the answer gives none.
struct BlueskyFeedPage {
  std::vector<Tweet> posts;
  std::optional<std::string> cursor;
};

// The time of a record's datetime ("2024-05-01T12:34:56.789Z", or with an
// offset "+02:00" in place of the Z) in seconds since the Unix epoch.
std::optional<std::int64_t> blueskyTimeSeconds(std::string_view text);

// The profile of `actor` from a 2xx answer; its did and handle must be texts
// that are a DID and a handle. Another status is blueskyFailure's.
Result<BlueskyProfile> decodeBlueskyProfile(AnswerParser& parser, long status,
                                            const std::string& body, std::string_view actor = {});

// The posts of a 2xx answer's `feed`, each item as one post (see
// decodeBlueskyFeed's rules in the source); a body that is no such answer,
// or holds more than kMaxStatusesPerAnswer items, fails whole. Another
// status is blueskyFailure's.
Result<BlueskyFeedPage> decodeBlueskyFeed(AnswerParser& parser, long status,
                                          const std::string& body);

// The failure of an answer outside 200-299 to a request about `actor` (if
// given): "bluesky: no such account: ACTOR" (kService) for an account the
// service does not know (400 or 404 whose message says it was not found, or
// error ActorNotFound); kRateLimited for 429, with the service's words; else
// kService "bluesky: ERROR: MESSAGE" where the body gives them, kHttpStatus
// "HTTP status N" where it does not.
Failure blueskyFailure(AnswerParser& parser, long status, const std::string& body,
                       std::string_view actor = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_DECODE_BLUESKY_H_
