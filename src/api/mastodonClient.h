// MastodonClient: the client of Mastodon servers' public API, one source of
// timeline pages. An account "user@server" is read in two steps from its
// server: its id from an account lookup, then its statuses, page after page
// below the last one read. Nothing is signed: no credential is sent.
#ifndef FLOCKSCOPE_API_MASTODON_CLIENT_H_
#define FLOCKSCOPE_API_MASTODON_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/decode.h"
#include "api/mastodonLinks.h"
#include "api/pageClient.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/failure.h"

namespace flockscope {

// Statuses one timeline request asks for (the servers' most).
inline constexpr int kStatusesPerRequest = 40;
// Account lookups prepare() keeps under way at most, a connection each.
inline constexpr std::size_t kLookupsAtOnce = 8;

// The path of the statuses of the account `id` on its server,
// "/api/v1/accounts/ID/statuses", the id percent-encoded.
std::string statusesPath(std::string_view id);

// The address that the Link header value `link` names rel="next", when it
// is an https address of `host` itself with the path `path` (as the
// definition checks it); nothing otherwise.
std::optional<std::string> nextPageLink(std::string_view link, std::string_view host,
                                        std::string_view path);

class MastodonClient : public PageClient {
 public:
  // Holds the transport and the clock of the time-outs; sends nothing.
  explicit MastodonClient(std::unique_ptr<Transport> transport, Clock& clock = systemClock());

  // Pages of up to kStatusesPerRequest statuses until pages × 200 posts,
  // the default reportDepth: half again as many requests as full pages
  // would take, for pages that hold fewer.
  FetchLimits limitsFor(int pages) const override;

  // Looks up the ids of the Mastodon accounts of `names`, each once, up to
  // kLookupsAtOnce side by side, and waits for them; a lookup's failure is
  // its account's first page's.
  void prepare(const std::vector<std::string>& names) override;

  // No user id is given (PageClient::userId's 0): a server numbers only its
  // own accounts, and the store keys accounts by user id where known.

  // Asks for the statuses of `request.account` below the cursor (its Link
  // address, else max_id), after its lookup when not looked up yet; a name
  // that is no Mastodon account, or whose lookup failed, fails the page.
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;

  // A page of statuses is followed by the page below its lowest id, at the
  // address the Link header names as next where it is one to follow
  // (nextPageLink); an empty page is the end of the timeline.
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Started {
    bool lookup = false;  // the account's lookup, else a timeline page
    PageRequest request;
    MastodonName name;
  };

  // Sends the lookup of `name` under `tag`.
  void startLookup(std::uint64_t tag, const PageRequest& request, const MastodonName& name);
  // Sends the timeline request of `request` for the account `id` under `tag`.
  void startTimeline(std::uint64_t tag, const PageRequest& request, const MastodonName& name,
                     const std::string& id);
  // The page of a timeline answer of the account `id`.
  Result<TimelinePage> readPage(Result<HttpReply> reply, const MastodonName& name,
                                const std::string& id);
  // What a lookup answer `reply` of `started` ends with: nothing when its
  // timeline request was sent, else the page's failure.
  std::optional<TaggedPage> endLookup(std::uint64_t tag, Started& started, Result<HttpReply> reply);

  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  std::unordered_map<std::uint64_t, Started> started_;        // by tag
  std::unordered_map<std::string, Result<std::string>> ids_;  // by "user@server", lower case
  std::deque<TaggedPage> ready_;                              // pages that end without an exchange
  AnswerParser parser_;                                       // of every answer
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_MASTODON_CLIENT_H_
