#include "fetch/storedFetch.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api/twitterClient.h"
#include "api/twitterClientV2.h"
#include "base/ascii.h"

namespace flockscope {

std::size_t storeDepth(Api api, int pages) {
  switch (api) {
    case Api::kV2:
      return TwitterClientV2::depthOf(pages);
    case Api::kV1_1:
      break;
  }
  return TwitterClient::depthOf(pages);
}

StoringPageClient::StoringPageClient(PageClient& inner, PostStore& store, bool full_text)
    : inner_(inner), store_(store), full_text_(full_text) {}

StoringPageClient::Stretch& StoringPageClient::stretchOf(std::string_view account) {
  return stretches_[lowerAscii(account)];
}

void StoringPageClient::setStretch(std::string_view account, FetchRange range, int requests,
                                   std::int64_t user_id) {
  stretchOf(account) =
      Stretch{.range = range, .requests_left = requests, .lowest = 0, .planned = user_id};
}

int StoringPageClient::requestsLeft(std::string_view account) const {
  auto found = stretches_.find(lowerAscii(account));
  return found == stretches_.end() ? std::numeric_limits<int>::max() : found->second.requests_left;
}

std::int64_t StoringPageClient::userId(std::string_view name) const {
  if (std::int64_t id = inner_.userId(name)) return id;
  auto found = named_.find(lowerAscii(name));
  return found == named_.end() ? 0 : found->second;
}

std::optional<Failure> StoringPageClient::startPage(std::uint64_t tag, const PageRequest& request) {
  // Once the store fails, the run is fetched again without it: nothing
  // more is sent for this one.
  if (store_failure_ || stretchOf(request.account).requests_left <= 0) {
    ready_.push_back(TaggedPage{tag, TimelinePage{}});
    return std::nullopt;
  }
  return send(tag, request);
}

std::optional<Failure> StoringPageClient::send(std::uint64_t tag, const PageRequest& request) {
  Stretch& stretch = stretchOf(request.account);
  PageRequest sent = request;
  sent.since_id = stretch.range.since_id;
  PageSpan span{.max_id = 0,
                .since_id = stretch.range.since_id,
                .reached_since = false,
                .full_text = full_text_};
  if (sent.cursor.max_id == 0 && sent.cursor.token.empty()) {
    sent.cursor.max_id = stretch.range.max_id;  // the stretch's first page
    span.max_id = stretch.range.max_id;
  } else if (sent.cursor.max_id != 0) {
    span.max_id = sent.cursor.max_id;
  } else {
    // A token continues below the posts read so far, within the stretch's
    // bound, which its request repeats.
    span.max_id = stretch.lowest != 0 ? stretch.lowest : stretch.range.max_id;
    sent.cursor.max_id = stretch.range.max_id;
  }
  if (std::optional<Failure> failure = inner_.startPage(tag, sent)) return failure;
  --stretch.requests_left;
  started_[tag] = Started{.request = request, .span = span};
  return std::nullopt;
}

void StoringPageClient::store(const Started& started, const TimelinePage& page) {
  const std::string& account = started.request.account;
  Stretch& stretch = stretchOf(account);
  PageSpan span = started.span;
  auto inRange = [&span](std::int64_t id) {
    return id > span.since_id && (span.max_id == 0 || id <= span.max_id);
  };
  bool all_in_range = true;
  bool only_seam = !page.tweets.empty() && span.max_id != 0;
  std::int64_t named = 0;  // the user id the page's posts name
  bool mixed = false;
  for (const Tweet& tweet : page.tweets) {
    if (tweet.id != 0) {
      if (!inRange(tweet.id)) all_in_range = false;
      if (tweet.id != span.max_id) only_seam = false;
      if (inRange(tweet.id) && (stretch.lowest == 0 || tweet.id < stretch.lowest)) {
        stretch.lowest = tweet.id;
      }
    }
    // The page names its author only when all its posts name the same one.
    if (&tweet == &page.tweets.front()) {
      named = tweet.user_id;
    } else if (tweet.user_id != named) {
      named = 0;
      mixed = true;
    }
  }
  span.reached_since = only_seam || (!page.next && page.end_said && all_in_range);
  if (mixed) named = 0;
  if (named != 0) {
    if (stretch.planned != 0 && named != stretch.planned) {
      // The name is another account's now: the range planned from the old
      // one's posts says nothing of this one, which is read from here down.
      span.reached_since = false;
      stretch.range = FetchRange{};
    }
    stretch.planned = named;
    named_[lowerAscii(account)] = named;
  }
  if (store_failure_) return;
  AccountKey key{.screen_name = account, .user_id = userId(account)};
  store_failure_ = store_.addPage(key, page.tweets, full_text_, span);
}

std::optional<TaggedPage> StoringPageClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  if (!ready_.empty()) {
    TaggedPage page = std::move(ready_.front());
    ready_.pop_front();
    return page;
  }
  for (;;) {
    std::optional<TaggedPage> answer = inner_.nextPage(timeout);
    if (!answer) return answer;
    auto started = started_.find(answer->tag);
    if (started == started_.end()) return answer;
    Started request = std::move(started->second);
    started_.erase(started);
    if (!answer->page) {
      Failure::Kind kind = answer->page.error().kind;
      // Asked for again by the driver: not a request of the account's budget.
      if (kind == Failure::Kind::kNotProcessed || kind == Failure::Kind::kRateLimited) {
        ++stretchOf(request.request.account).requests_left;
      }
      return answer;
    }
    store(request, *answer->page);
    // An empty page that names the next one is followed: the posts lie
    // beyond it.
    if (answer->page->tweets.empty() && answer->page->next &&
        stretchOf(request.request.account).requests_left > 0) {
      PageRequest following = request.request;
      following.cursor = *answer->page->next;
      if (!send(answer->tag, following)) continue;
    }
    return answer;
  }
}

namespace {

// What the fetches of one run gathered of each account.
struct Gathered {
  std::vector<Tweet> tweets;       // every post fetched, in no order
  std::optional<Failure> failure;  // the first failed exchange
};

// Passes a fetch of some of the run's accounts on under the run's indexes:
// account k of the fetch is `indexes[k]` of the run.
class OffsetObserver : public FetchObserver {
 public:
  OffsetObserver(FetchObserver& outer, std::vector<std::size_t> indexes)
      : outer_(outer), indexes_(std::move(indexes)) {}

  bool countsDown() const override { return outer_.countsDown(); }
  void pageStarted(std::size_t index, int page) override {
    outer_.pageStarted(indexes_[index], page);
  }
  void waiting(std::size_t index, std::int64_t until) override {
    outer_.waiting(indexes_[index], until);
  }
  void progress(const FetchProgress& progress) override { outer_.progress(progress); }
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    return outer_.finished(indexes_[index], std::move(fetched));
  }

 protected:
  std::size_t runIndex(std::size_t index) const { return indexes_[index]; }

 private:
  FetchObserver& outer_;
  std::vector<std::size_t> indexes_;
};

// The observer of one pass over some of the run's accounts: passes the
// driver's progress on under the run's indexes and keeps what each
// account's collection gathered.
class PassObserver : public OffsetObserver {
 public:
  PassObserver(FetchObserver& outer, std::vector<std::size_t> indexes,
               std::vector<Gathered>& gathered)
      : OffsetObserver(outer, std::move(indexes)), gathered_(gathered) {}

  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    Gathered& account = gathered_[runIndex(index)];
    std::ranges::move(fetched.tweets, std::back_inserter(account.tweets));
    if (!account.failure) account.failure = std::move(fetched.failure);
    return std::nullopt;
  }

 private:
  std::vector<Gathered>& gathered_;
};

// The newest `depth` of the stored posts and `fetched`, each id once (the
// stored copy first), newest first.
std::vector<Tweet> newestOf(std::vector<Tweet> stored, std::vector<Tweet> fetched,
                            std::size_t depth) {
  std::unordered_set<std::int64_t> ids;
  for (const Tweet& tweet : stored) ids.insert(tweet.id);
  bool added = false;
  for (Tweet& tweet : fetched) {
    if (tweet.id != 0 && !ids.insert(tweet.id).second) continue;
    stored.push_back(std::move(tweet));
    added = true;
  }
  if (added) {
    std::ranges::stable_sort(stored, std::ranges::greater{}, &Tweet::id);
    if (stored.size() > depth) stored.resize(depth);
  }
  return stored;
}

// Fetches `accounts` from `client` without the store, each spelling of a
// name (ASCII case aside) once, and hands each account on to `observer` in
// order under its index in `indexes` (the run's), every spelling with what
// its name's fetch gathered.
std::optional<Failure> fetchOnce(PageClient& client, Clock& clock,
                                 const std::vector<std::string>& accounts,
                                 const std::vector<std::size_t>& indexes,
                                 const FetchOptions& options, FetchObserver& observer) {
  // The first spelling of each name, and each account's.
  std::vector<std::string> names;
  std::vector<std::size_t> name_of(accounts.size());
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    auto [at, added] = seen.try_emplace(lowerAscii(accounts[i]), names.size());
    if (added) names.push_back(accounts[i]);
    name_of[i] = at->second;
  }
  // Hands on, in order, every account whose name is fetched.
  class Fanning : public FetchObserver {
   public:
    Fanning(FetchObserver& outer, const std::vector<std::size_t>& name_of,
            const std::vector<std::size_t>& indexes, std::size_t names)
        : outer_(outer), name_of_(name_of), indexes_(indexes), fetched_(names) {}

    bool countsDown() const override { return outer_.countsDown(); }
    void pageStarted(std::size_t index, int page) override {
      outer_.pageStarted(indexes_[first(index)], page);
    }
    void waiting(std::size_t index, std::int64_t until) override {
      outer_.waiting(indexes_[first(index)], until);
    }
    void progress(const FetchProgress& progress) override { outer_.progress(progress); }
    std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
      fetched_[index] = std::move(fetched);
      while (next_ < name_of_.size() && fetched_[name_of_[next_]]) {
        FetchedTimeline copy = *fetched_[name_of_[next_]];
        if (std::optional<Failure> failure = outer_.finished(indexes_[next_], std::move(copy))) {
          return failure;
        }
        ++next_;
      }
      return std::nullopt;
    }

   private:
    std::size_t first(std::size_t name) const {
      return static_cast<std::size_t>(std::ranges::find(name_of_, name) - name_of_.begin());
    }
    FetchObserver& outer_;
    const std::vector<std::size_t>& name_of_;
    const std::vector<std::size_t>& indexes_;
    std::vector<std::optional<FetchedTimeline>> fetched_;
    std::size_t next_ = 0;
  } fanning(observer, name_of, indexes, names.size());
  return getTweets(client, clock, names, options, fanning);
}

std::vector<std::size_t> allIndexes(std::size_t count) {
  std::vector<std::size_t> indexes(count);
  for (std::size_t i = 0; i < count; ++i) indexes[i] = i;
  return indexes;
}

// Hands the accounts on from the store and what was gathered; when the
// store cannot be read, the rest are fetched without it (with `client`),
// the failure kept in `store_failure`.
std::optional<Failure> handOn(PostStore& store, const std::vector<AccountKey>& keys,
                              const std::vector<std::string>& accounts, std::size_t depth,
                              const FetchOptions& options, std::vector<Gathered> gathered,
                              FetchObserver& observer, PageClient* client, Clock* clock,
                              std::optional<Failure>& store_failure) {
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    Result<std::vector<Tweet>> stored = store.newest(keys[i], depth, options.full_text);
    if (!stored) {
      store_failure = stored.error();
      if (client == nullptr) return stored.error();
      std::vector<std::string> rest(accounts.begin() + static_cast<std::ptrdiff_t>(i),
                                    accounts.end());
      std::vector<std::size_t> indexes;
      for (std::size_t k = i; k < accounts.size(); ++k) indexes.push_back(k);
      return fetchOnce(*client, *clock, rest, indexes, options, observer);
    }
    FetchedTimeline fetched{
        .tweets = newestOf(std::move(*stored), std::move(gathered[i].tweets), depth),
        .failure = std::move(gathered[i].failure)};
    if (std::optional<Failure> failure = observer.finished(i, std::move(fetched))) return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Failure> getStoredTweets(StoringPageClient& client, Clock& clock, PostStore& store,
                                       const std::vector<std::string>& accounts,
                                       const FetchOptions& options, std::size_t depth,
                                       FetchObserver& observer) {
  // A store that fails before anything is handed on: every account is
  // fetched as without it.
  auto withoutStore = [&](const Failure& failure) {
    client.failStore(failure);
    return fetchOnce(client.inner(), clock, accounts, allIndexes(accounts.size()), options,
                     observer);
  };
  auto keyOf = [&](std::size_t i) {
    return AccountKey{.screen_name = accounts[i], .user_id = client.userId(accounts[i])};
  };
  std::vector<Gathered> gathered(accounts.size());
  int requests = client.limitsFor(options.pages).requests;
  // Each account once, whatever its case: the first of its spellings reads it.
  std::vector<std::size_t> first;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (seen.insert(lowerAscii(accounts[i])).second) first.push_back(i);
  }
  // The stretch each account of the pass reads: the posts newer than the
  // store's, then a gap its plan showed (kept as planned, whatever another
  // run stores meanwhile).
  std::vector<FetchRange> planned(accounts.size());
  std::vector<std::size_t> pass = first;
  bool newer = true;
  while (!pass.empty()) {
    std::vector<std::string> names;
    for (std::size_t i : pass) {
      AccountKey key = keyOf(i);
      Result<std::int64_t> user = store.userIdOf(key);
      if (!user) return withoutStore(user.error());
      if (newer) {
        Result<FetchPlan> plan = store.plan(key, depth, options.full_text);
        if (!plan) return withoutStore(plan.error());
        planned[i] = plan->newer;
      }
      client.setStretch(accounts[i], planned[i],
                        newer ? requests : client.requestsLeft(accounts[i]), *user);
      names.push_back(accounts[i]);
    }
    PassObserver pass_observer(observer, pass, gathered);
    if (std::optional<Failure> failure = getTweets(client, clock, names, options, pass_observer)) {
      return failure;
    }
    if (client.storeFailure()) return withoutStore(*client.storeFailure());
    newer = false;
    // The accounts whose plan still shows a gap that their requests can
    // reach; a failed exchange ends an account's fetches.
    std::vector<std::size_t> next;
    for (std::size_t i : pass) {
      if (gathered[i].failure || client.requestsLeft(accounts[i]) <= 0) continue;
      Result<FetchPlan> plan = store.plan(keyOf(i), depth, options.full_text);
      if (!plan) return withoutStore(plan.error());
      if (plan->gaps.empty()) continue;
      planned[i] = plan->gaps.front();
      next.push_back(i);
    }
    pass = std::move(next);
  }
  // A later spelling of an account reports what its first one fetched.
  std::vector<AccountKey> keys;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    keys.push_back(keyOf(i));
    if (std::ranges::find(first, i) != first.end()) continue;
    for (std::size_t k : first) {
      if (lowerAscii(accounts[k]) == lowerAscii(accounts[i])) {
        gathered[i].tweets = gathered[k].tweets;
        gathered[i].failure = gathered[k].failure;
        break;
      }
    }
  }
  std::optional<Failure> read_failure;
  std::optional<Failure> failure =
      handOn(store, keys, accounts, depth, options, std::move(gathered), observer, &client.inner(),
             &clock, read_failure);
  if (read_failure) client.failStore(*read_failure);
  return failure;
}

std::optional<Failure> handOnStored(PostStore& store, const std::vector<std::string>& accounts,
                                    std::size_t depth, bool full_text, FetchObserver& observer) {
  std::vector<AccountKey> keys;
  for (const std::string& name : accounts) keys.push_back(AccountKey{.screen_name = name});
  std::optional<Failure> read_failure;
  return handOn(store, keys, accounts, depth, FetchOptions{.full_text = full_text},
                std::vector<Gathered>(accounts.size()), observer, nullptr, nullptr, read_failure);
}

FetchRun fetchAccounts(PageClient& client, Clock& clock, PostStore* store,
                       const std::vector<std::string>& accounts, const FetchOptions& options,
                       FetchObserver& observer) {
  if (store == nullptr) {
    return FetchRun{
        fetchOnce(client, clock, accounts, allIndexes(accounts.size()), options, observer), {}};
  }
  // The store records what each page covers of the timeline from the newest
  // post down: a page bounded by time, or a collection ended at a period's
  // first day, would leave it believing in posts it never saw. So a run with
  // the store reads as a run without a period, and the period only chooses
  // among the posts reported.
  FetchOptions unbounded = options;
  unbounded.first_second.reset();
  unbounded.last_second.reset();
  StoringPageClient storing(client, *store, options.full_text);
  std::optional<Failure> failure = getStoredTweets(storing, clock, *store, accounts, unbounded,
                                                   client.reportDepth(options.pages), observer);
  return FetchRun{std::move(failure), storing.storeFailure()};
}

}  // namespace flockscope
