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
#include "model/account.h"
#include "store/postStore.h"

namespace flockscope {

// The account `name` as a run names it: on the network its form names
// (networkOfName), the name as typed, with the user id that `client` knows
// of it in decimal digits (empty while unknown).
Account accountNamed(const PageClient& client, std::string_view name);

// The store's key of `account`: its name, and its user id where known (0
// while unknown).
AccountKey storeKeyOf(const Account& account);

// A PageClient over another that reads one stretch of each account's
// timeline (see FetchRange) and stores every page it reads, with its
// PageSpan, as the account's: AccountKey with the user id the inner client
// gives, else the one that all the page's posts name. It is prepared, and it answers
// the depth, as the inner client; its user ids are the inner client's or
// those its pages named. The first page of a stretch is asked with the
// stretch's max_id, every later page with its since_id; the newest page
// of a stretch without a max_id is asked without since_id, so that its
// posts name the user who has the name now, and once it holds a post at or
// below since_id, the stretch has joined the stored posts and sends
// nothing more (each later request's page is empty at once). A page is judged to reach
// since_id only when the service said that nothing lies below it: a page
// without a next one whose answer said so (TimelinePage::says_nothing_follows)
// and whose posts all lie in the range asked for. An empty page that names a
// next one, and a page of nothing but the post its max_id names that names
// that post as the next (version 1.1's seam), are followed at once (the
// latter by the page below the seam), within the account's requests, and
// the driver sees the page that follows. A page whose posts name another user
// id than the one the stretch was planned for belongs to another account
// that now has the name: it reaches nothing, and the stretch goes on from
// there down without the other account's bounds. Once a store write fails,
// nothing more is stored; storeFailure() says why.
class StoringPageClient : public PageClient {
 public:
  // `inner` and `store` outlive the client.
  // The posts of each page are stamped with `clock`'s time as the time their
  // counts were read (markCountsRead) before they are stored.
  StoringPageClient(PageClient& inner, PostStore& store, bool full_text,
                    Clock& clock = systemClock());

  // The stretch that the account's next collection reads (from its first
  // page, whose cursor is {}), and the requests it may still send in this
  // run: a request past them is not sent, its page being empty at once.
  // Without a stretch an account is read from the newest post, without end.
  // `user_id`: whose stored posts the range was planned from (0: unknown).
  void setStretch(std::string_view account, FetchRange range, int requests,
                  std::int64_t user_id = 0);
  // The requests the account may still send.
  int requestsLeft(std::string_view account) const;

  const std::optional<Failure>& storeFailure() const { return store_failure_; }
  // Records a failure of the store met outside the client (a read).
  void failStore(Failure failure) {
    if (!store_failure_) store_failure_ = std::move(failure);
  }
  PageClient& inner() { return inner_; }

  FetchLimits limitsFor(int pages) const override { return inner_.limitsFor(pages); }
  FetchLimits limitsOf(std::string_view account, int pages) const override {
    return inner_.limitsOf(account, pages);
  }
  std::size_t reportDepth(int pages) const override { return inner_.reportDepth(pages); }
  void prepare(const std::vector<std::string>& names) override { inner_.prepare(names); }
  std::int64_t userId(std::string_view name) const override;
  bool boundsByTime() const override { return inner_.boundsByTime(); }
  // The inner client's; the pages stored widen the coverage of these.
  MemberSets memberSets() const override { return inner_.memberSets(); }
  std::optional<Failure> startPage(std::uint64_t tag, const PageRequest& request) override;
  std::optional<TaggedPage> nextPage(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  struct Stretch {
    FetchRange range;
    int requests_left = std::numeric_limits<int>::max();
    std::int64_t lowest = 0;   // the lowest post id read in the stretch so far
    std::int64_t planned = 0;  // whose posts the range came from (0: unknown)
    bool joined = false;       // the newest page reached the stored posts: nothing more to ask
  };
  struct Started {
    PageRequest request;  // as the driver asked for it
    PageSpan span;
    bool timed = false;   // bounded by time: its posts say nothing of the ids outside them
    bool newest = false;  // the newest page, asked without since_id
  };

  Stretch& stretchOf(std::string_view account);
  // Sends `request` within the account's stretch under `tag`.
  std::optional<Failure> send(std::uint64_t tag, const PageRequest& request);
  // Stores `page`, the answer to `started`; whether it held nothing but the
  // post its max_id names and names that post as the next page.
  bool store(const Started& started, const TimelinePage& page);

  PageClient& inner_;
  PostStore& store_;
  bool full_text_;
  Clock& clock_;
  std::unordered_map<std::string, Stretch> stretches_;   // by lower-case name
  std::unordered_map<std::string, std::int64_t> named_;  // user ids pages named, by name
  std::unordered_map<std::uint64_t, Started> started_;   // by tag
  std::deque<TaggedPage> ready_;                         // pages past an account's requests
  std::optional<Failure> store_failure_;
};

// The run of `accounts` with the store behind `client`: first the posts
// newer than what the store holds of each, then, while each account's
// requests (the limits of options.pages) last, the gaps within its newest
// `depth` posts that the plan shows then; then hands each account on to
// `observer` in order, as getTweets does, with its newest `depth` posts:
// those of the store and those fetched (which the store lacks only when a
// write failed), and the first failed exchange of its fetches; to an
// observer that takes the posts as read, the newest `depth` stored posts go
// to the account's sink one at a time as they are read, the fetched ones
// not at all. The observer's other calls come from the fetches as they run. Accounts are
// planned and reported by their user ids where the client knows them, and
// plans are of the texts' form options.full_text and of the member sets the
// client gives (PageClient::memberSets). With a period in the
// options, the requests carry it, the plans and reports are of the posts of
// the period, and a gap is read only below the stretch read before it. Names that differ only in
// ASCII case are fetched once. When the store fails (a write, or a read),
// the accounts not yet handed on are fetched as without the store and
// reported so, and client.storeFailure() says why. Returns the observer's
// failure, if one stopped the run.
std::optional<Failure> getStoredTweets(StoringPageClient& client, Clock& clock, PostStore& store,
                                       const std::vector<std::string>& accounts,
                                       const FetchOptions& options, std::size_t depth,
                                       FetchObserver& observer);

// What reportFromStore hands the stored posts to, one at a time.
class StoredPostSink {
 public:
  virtual ~StoredPostSink() = default;
  // The next stored post of the account `index`, newest first.
  virtual void post(std::size_t index, Tweet&& post) = 0;
  // Every post of the account `index` was given; a failure stops the run.
  virtual std::optional<Failure> finished(std::size_t index) = 0;
};

// Hands each of `accounts` (each on the network its form names) on to
// `sink` in order with its newest `depth` stored posts, each as it is read,
// nothing fetched; a failure when the store cannot be read (the account read
// then not finished), or the sink's.
std::optional<Failure> reportFromStore(PostStore& store, const std::vector<std::string>& accounts,
                                       std::size_t depth, bool full_text, StoredPostSink& sink);

// What a live run of some accounts ended with.
struct FetchRun {
  std::optional<Failure> failure;        // what stopped it (as getTweets or getStoredTweets)
  std::optional<Failure> store_failure;  // the store could not be written
};

// The live run of `accounts` from `client`, handed on to `observer` in
// order, names that differ only in ASCII case fetched once and each
// reported under its own spelling: without `store` getTweets; with it, through a StoringPageClient
// over `client` (with the user ids the client knows), getStoredTweets
// reporting the newest client.reportDepth(options.pages) stored posts. A
// client that bounds its pages by time (PageClient::boundsByTime) is asked
// for the options' period, and the newest stored posts of the period are
// reported; of another, the period neither bounds the requests nor ends a
// collection early.
// The client is not prepared here: a run of several names prepares it
// first (PageClient::prepare).
FetchRun fetchAccounts(PageClient& client, Clock& clock, PostStore* store,
                       const std::vector<std::string>& accounts, const FetchOptions& options,
                       FetchObserver& observer);

}  // namespace flockscope

#endif  // FLOCKSCOPE_FETCH_STORED_FETCH_H_
