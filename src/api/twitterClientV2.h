// TwitterClientV2: the client of the version 2 user timeline, one source of
// timeline pages. An account is read in two steps: its user id from a user
// lookup, then its posts, page after page by pagination token.
#ifndef FLOCKSCOPE_API_TWITTER_CLIENT_V2_H_
#define FLOCKSCOPE_API_TWITTER_CLIENT_V2_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/decode.h"
#include "api/exchange.h"
#include "api/oauth.h"
#include "api/pageClient.h"
#include "api/query.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/failure.h"

namespace flockscope {

inline constexpr std::string_view kApiBaseV2 = "https://api.twitter.com/2/";
// Usernames one batch lookup asks for at most (the service's limit).
inline constexpr std::size_t kUsernamesPerLookup = 100;
// Posts one timeline request asks for (the service's most).
inline constexpr int kPostsPerRequestV2 = 100;
// The post members asked for.
inline constexpr std::string_view kPostFieldsV2 =
    "created_at,source,note_tweet,entities,public_metrics,referenced_tweets,in_reply_to_user_id,"
    "lang";

// An application's own token: requests carry "Authorization: Bearer <token>"
// and no signature.
struct BearerToken {
  std::string token;
};

// What the requests are authorized with.
using ClientCredentials = std::variant<OAuthCredentials, BearerToken>;

// Whether `name` can be a username: 1 to 15 ASCII letters, digits or "_".
bool isUsername(std::string_view name);

class TwitterClientV2 : public PageClient {
 public:
  // Holds the credentials, the transport and the clock that requests are
  // signed with; sends nothing. The nonce (OAuth 1.0a only) defaults to the
  // system's random source.
  TwitterClientV2(ClientCredentials credentials, std::unique_ptr<Transport> transport,
                  Clock& clock = systemClock(), NonceSource nonce = makeNonce);

  // The GET of `path` (relative to kApiBaseV2, already percent-encoded)
  // with `parameters`: with OAuth 1.0a signed as the version 1.1 requests
  // are, with a fresh nonce and the current time; with a bearer token the URL
  // and "Bearer <token>". A kSystem failure when the nonce cannot be had or
  // the token holds a control character or a blank.
  Result<SignedRequest> signGet(std::string_view path, const Parameters& parameters) const;

  // Looks up the user ids of `names` before their timelines are asked for:
  // GET users/by?usernames=a,b,... for up to kUsernamesPerLookup names a
  // request, the requests side by side, waiting for all of them. Names are
  // matched without regard to ASCII case, each asked for once; names that
  // cannot be usernames, or are known already, are not asked for (such a
  // name is looked up alone at its first page). A name the answer refuses,
  // or whose request failed, gets that failure: its account's first page
  // ends with it.
  void lookUp(const std::vector<std::string>& names);
  // A run's names are looked up together (lookUp).
  void prepare(const std::vector<std::string>& names) override { lookUp(names); }

  // Pages of up to kPostsPerRequestV2 posts until pages × 200 posts, the
  // default reportDepth (pages that do not overlap): half again as many
  // requests as full pages would take, for pages that hold fewer.
  FetchLimits limitsFor(int pages) const override;

  // The user id of `name` as a lookup gave it (any ASCII case); 0 when
  // none did, or the id is not a number.
  std::int64_t userId(std::string_view name) const override;
  // The service bounds a timeline by time.
  bool boundsByTime() const override { return true; }
  // The service names a post's client only where it chooses to: of the
  // member sets, only what every source gives.
  MemberSets memberSets() const override { return {MemberSet::kPosts}; }

  // The posts of `request.account` after the cursor's token. An account
  // whose id is not known yet is first looked up alone (GET
  // users/by/username/NAME), and its timeline request sent once the answer
  // gives the id. An account whose lookup failed gets that failure as its
  // page, through nextPage(); a failure that may pass (a rate limit, a
  // request not processed) is forgotten then, so that the page asked for
  // again looks the account up afresh.
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;

  // A page's cursor is the answer's next token; an answer without one has
  // none. A rate-limited answer is a kRateLimited failure as
  // rateLimitFailure makes it; the monthly usage cap is a kService failure.
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Started {
    bool lookup = false;  // the account's user lookup, else a timeline page
    PageRequest request;
  };

  // Sends the timeline request of `request` for the user `id` under `tag`;
  // the failure when it cannot be made.
  std::optional<Failure> startTimeline(std::uint64_t tag, const PageRequest& request,
                                       const std::string& id);

  ClientCredentials credentials_;
  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  NonceSource nonce_;
  std::unordered_map<std::uint64_t, Started> started_;        // by tag
  std::unordered_map<std::string, Result<std::string>> ids_;  // by lower-case name
  std::deque<TaggedPage> ready_;                              // pages that end without an exchange
  AnswerParser parser_;                                       // of every answer
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TWITTER_CLIENT_V2_H_
