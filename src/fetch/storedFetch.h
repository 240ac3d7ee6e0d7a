// Live runs kept in the post store: a page source that fetches only what
// the store lacks of an account and stores each page as it arrives, the run
// that fills the store that way and reports from it, and the one stack of
// every live run, with the store or without (fetchAccounts).
#ifndef FLOCKSCOPE_FETCH_STORED_FETCH_H_
#define FLOCKSCOPE_FETCH_STORED_FETCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/pageClient.h"
#include "base/clock.h"
#include "base/settings.h"
#include "fetch/timelineFetch.h"
#include "store/postStore.h"

namespace flockscope {

// The reportDepth of the client of `api` (PageClient::reportDepth), for a
// run without one: version 1.1 pages overlap by their seam post (pages ×
// 199 + 1), version 2 stops at pages × 200.
std::size_t storeDepth(Api api, int pages);

// A PageClient over another that reads one stretch of each account's
// timeline (see FetchRange) and stores every page it reads, with its
// PageSpan, as the account's (AccountKey with the user id the inner client
// gives, where it knows one). It is prepared, and it answers the depth and
// user ids, as the inner client. The first page of a stretch is asked with the
// stretch's max_id, every page with its since_id. A page is judged to reach
// since_id when it is empty, when the source has no page after it, or when
// it holds no post below its request's max_id (a version 1.1 page of just
// the post its max_id names). Once a store write fails, nothing more is
// stored; storeFailure() says why.
class StoringPageClient : public PageClient {
 public:
  // `inner` and `store` outlive the client.
  StoringPageClient(PageClient& inner, PostStore& store, bool full_text);

  // The stretch that the account's next collection reads (from its first
  // page, whose cursor is {}), and the requests it may still send in this
  // run: a request past them is not sent, its page being empty at once.
  // Without a stretch an account is read from the newest post, without end.
  void setStretch(std::string_view account, FetchRange range, int requests);
  // The requests the account may still send.
  int requestsLeft(std::string_view account) const;

  const std::optional<Failure>& storeFailure() const { return store_failure_; }

  FetchLimits limitsFor(int pages) const override { return inner_.limitsFor(pages); }
  std::size_t reportDepth(int pages) const override { return inner_.reportDepth(pages); }
  void prepare(const std::vector<std::string>& names) override { inner_.prepare(names); }
  std::int64_t userId(std::string_view name) const override { return inner_.userId(name); }
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Stretch {
    FetchRange range;
    int requests_left = std::numeric_limits<int>::max();
    std::int64_t lowest = 0;  // the lowest post id read in the stretch so far
  };
  struct Started {
    std::string account;  // as the request named it
    PageSpan span;
  };

  Stretch& stretchOf(std::string_view account);
  void store(const Started& started, const TimelinePage& page);

  PageClient& inner_;
  PostStore& store_;
  bool full_text_;
  std::unordered_map<std::string, Stretch> stretches_;  // by lower-case name
  std::unordered_map<std::uint64_t, Started> started_;  // by tag
  std::deque<TaggedPage> ready_;                        // pages past an account's requests
  std::optional<Failure> store_failure_;
};

// The run of `accounts` with the store behind `client`: first the posts
// newer than what the store holds of each, then, while each account's
// requests (the limits of options.pages) last, the gaps within its newest
// `depth` posts that the plan shows then; then hands each account on to
// `observer` in order, as getTweets does, with its newest `depth` posts:
// those of the store and those fetched (which the store lacks only when a
// write failed), and the first failed exchange of its fetches. The
// observer's other calls come from the fetches as they run. Returns the
// failure that stopped the run: the observer's, or a store that could not
// be read.
std::optional<Failure> getStoredTweets(StoringPageClient& client, Clock& clock, PostStore& store,
                                       const std::vector<std::string>& accounts,
                                       const FetchOptions& options, std::size_t depth,
                                       FetchObserver& observer);

// Hands each of `accounts` on to `observer` in order with its newest
// `depth` stored posts, nothing fetched; a failure when the store cannot be
// read, or the observer's.
std::optional<Failure> handOnStored(PostStore& store, const std::vector<std::string>& accounts,
                                    std::size_t depth, bool full_text, FetchObserver& observer);

// What a live run of some accounts ended with.
struct FetchRun {
  std::optional<Failure> failure;        // what stopped it (as getTweets or getStoredTweets)
  std::optional<Failure> store_failure;  // the store could not be written
};

// The live run of `accounts` from `client`, handed on to `observer` in
// order: without `store` getTweets; with it, through a StoringPageClient
// over `client` (with the user ids the client knows), getStoredTweets
// reporting the newest client.reportDepth(options.pages) stored posts.
// The client is not prepared here: a run of several names prepares it
// first (PageClient::prepare).
FetchRun fetchAccounts(PageClient& client, Clock& clock, PostStore* store,
                       const std::vector<std::string>& accounts, const FetchOptions& options,
                       FetchObserver& observer);

}  // namespace flockscope

#endif  // FLOCKSCOPE_FETCH_STORED_FETCH_H_
