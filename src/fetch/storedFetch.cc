#include "fetch/storedFetch.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "api/twitterClient.h"
#include "api/twitterClientV2.h"

namespace flockscope {
namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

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

void StoringPageClient::setStretch(std::string_view account, FetchRange range, int requests) {
  stretchOf(account) = Stretch{.range = range, .requests_left = requests, .lowest = 0};
}

int StoringPageClient::requestsLeft(std::string_view account) const {
  auto found = stretches_.find(lowerAscii(account));
  return found == stretches_.end() ? std::numeric_limits<int>::max() : found->second.requests_left;
}

std::optional<Failure> StoringPageClient::startPage(std::uint64_t tag, const PageRequest& request) {
  Stretch& stretch = stretchOf(request.account);
  if (stretch.requests_left <= 0) {
    ready_.push_back(TaggedPage{tag, TimelinePage{}});
    return std::nullopt;
  }
  PageRequest sent = request;
  sent.since_id = stretch.range.since_id;
  PageSpan span{.max_id = 0, .since_id = stretch.range.since_id, .reached_since = false};
  if (sent.cursor.max_id == 0 && sent.cursor.token.empty()) {
    sent.cursor.max_id = stretch.range.max_id;  // the stretch's first page
    span.max_id = stretch.range.max_id;
  } else if (sent.cursor.max_id != 0) {
    span.max_id = sent.cursor.max_id;
  } else {
    // A token continues below the posts read so far.
    span.max_id = stretch.lowest != 0 ? stretch.lowest : stretch.range.max_id;
  }
  if (std::optional<Failure> failure = inner_.startPage(tag, sent)) return failure;
  --stretch.requests_left;
  started_[tag] = Started{.account = request.account, .span = span};
  return std::nullopt;
}

void StoringPageClient::store(const Started& started, const TimelinePage& page) {
  Stretch& stretch = stretchOf(started.account);
  PageSpan span = started.span;
  bool below = false;
  std::vector<StoredPost> posts;
  posts.reserve(page.tweets.size());
  for (const Tweet& tweet : page.tweets) {
    if (tweet.id != 0) {
      if (span.max_id == 0 || tweet.id < span.max_id) below = true;
      if (stretch.lowest == 0 || tweet.id < stretch.lowest) stretch.lowest = tweet.id;
    }
    posts.push_back(storedPost(tweet, full_text_));
  }
  span.reached_since = !below || !page.next;
  if (store_failure_) return;
  AccountKey key{.screen_name = started.account, .user_id = inner_.userId(started.account)};
  store_failure_ = store_.addPage(key, posts, span);
}

std::optional<TaggedPage> StoringPageClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  if (!ready_.empty()) {
    TaggedPage page = std::move(ready_.front());
    ready_.pop_front();
    return page;
  }
  std::optional<TaggedPage> answer = inner_.nextPage(timeout);
  if (!answer) return answer;
  auto started = started_.find(answer->tag);
  if (started == started_.end()) return answer;
  Started request = std::move(started->second);
  started_.erase(started);
  if (answer->page) {
    store(request, *answer->page);
  } else {
    Failure::Kind kind = answer->page.failure().kind;
    // Asked for again by the driver: not a request of the account's budget.
    if (kind == Failure::Kind::kNotProcessed || kind == Failure::Kind::kRateLimited) {
      ++stretchOf(request.account).requests_left;
    }
  }
  return answer;
}

namespace {

// What the fetches of one run gathered of each account.
struct Gathered {
  std::vector<Tweet> tweets;       // every post fetched, in no order
  std::optional<Failure> failure;  // the first failed exchange
};

// The observer of one pass over some of the run's accounts: passes the
// driver's progress on under the run's indexes and keeps what each
// account's collection gathered.
class PassObserver : public FetchObserver {
 public:
  PassObserver(FetchObserver& outer, const std::vector<std::size_t>& indexes,
               std::vector<Gathered>& gathered)
      : outer_(outer), indexes_(indexes), gathered_(gathered) {}

  bool countsDown() const override { return outer_.countsDown(); }
  void pageStarted(std::size_t index, int page) override {
    outer_.pageStarted(indexes_[index], page);
  }
  void waiting(std::size_t index, std::int64_t until) override {
    outer_.waiting(indexes_[index], until);
  }
  void progress(const FetchProgress& progress) override { outer_.progress(progress); }
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    Gathered& account = gathered_[indexes_[index]];
    std::ranges::move(fetched.tweets, std::back_inserter(account.tweets));
    if (!account.failure) account.failure = std::move(fetched.failure);
    return std::nullopt;
  }

 private:
  FetchObserver& outer_;
  const std::vector<std::size_t>& indexes_;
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

std::optional<Failure> handOn(PostStore& store, const std::vector<std::string>& accounts,
                              std::size_t depth, bool full_text, std::vector<Gathered> gathered,
                              FetchObserver& observer) {
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    Result<std::vector<Tweet>> stored = store.newest(accounts[i], depth, full_text);
    if (!stored) return stored.failure();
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
  std::vector<Gathered> gathered(accounts.size());
  int requests = client.limitsFor(options.pages).requests;
  // Each account once, whatever its case: the first of its spellings reads it.
  std::vector<std::size_t> first;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (seen.insert(lowerAscii(accounts[i])).second) first.push_back(i);
  }
  std::vector<std::size_t> pass = first;
  bool newer = true;
  while (!pass.empty()) {
    std::vector<std::string> names;
    for (std::size_t i : pass) {
      Result<FetchPlan> plan = store.plan(accounts[i], depth);
      if (!plan) return plan.failure();
      client.setStretch(accounts[i], newer ? plan->newer : plan->gaps.front(),
                        newer ? requests : client.requestsLeft(accounts[i]));
      names.push_back(accounts[i]);
    }
    PassObserver pass_observer(observer, pass, gathered);
    if (std::optional<Failure> failure = getTweets(client, clock, names, options, pass_observer)) {
      return failure;
    }
    newer = false;
    // The accounts whose plan still shows a gap that their requests can
    // reach; a failed exchange or store ends an account's fetches.
    std::vector<std::size_t> next;
    if (!client.storeFailure()) {
      for (std::size_t i : pass) {
        if (gathered[i].failure || client.requestsLeft(accounts[i]) <= 0) continue;
        Result<FetchPlan> plan = store.plan(accounts[i], depth);
        if (!plan) return plan.failure();
        if (!plan->gaps.empty()) next.push_back(i);
      }
    }
    pass = std::move(next);
  }
  // A later spelling of an account reports what its first one fetched.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (std::ranges::find(first, i) != first.end()) continue;
    for (std::size_t k : first) {
      if (lowerAscii(accounts[k]) == lowerAscii(accounts[i])) {
        gathered[i].tweets = gathered[k].tweets;
        gathered[i].failure = gathered[k].failure;
        break;
      }
    }
  }
  return handOn(store, accounts, depth, options.full_text, std::move(gathered), observer);
}

std::optional<Failure> handOnStored(PostStore& store, const std::vector<std::string>& accounts,
                                    std::size_t depth, bool full_text, FetchObserver& observer) {
  return handOn(store, accounts, depth, full_text, std::vector<Gathered>(accounts.size()),
                observer);
}

FetchRun fetchAccounts(PageClient& client, Clock& clock, PostStore* store,
                       const std::vector<std::string>& accounts, const FetchOptions& options,
                       FetchObserver& observer) {
  if (store == nullptr) return FetchRun{getTweets(client, clock, accounts, options, observer), {}};
  StoringPageClient storing(client, *store, options.full_text);
  std::optional<Failure> failure = getStoredTweets(storing, clock, *store, accounts, options,
                                                   client.reportDepth(options.pages), observer);
  return FetchRun{std::move(failure), storing.storeFailure()};
}

}  // namespace flockscope
