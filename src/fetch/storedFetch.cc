#include "fetch/storedFetch.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "base/decimalId.h"
#include "model/network.h"

namespace flockscope {

Account accountNamed(const PageClient& client, std::string_view name) {
  std::int64_t id = client.userId(name);
  return Account{.service = networkOfName(name),
                 .id = id != 0 ? std::to_string(id) : std::string(),
                 .name = std::string(name)};
}

AccountKey storeKeyOf(const Account& account) {
  return AccountKey{.screen_name = account.name,
                    .user_id = parseDecimalId(account.id).value_or(0),
                    .service = account.service};
}

StoringPageClient::StoringPageClient(PageClient& inner, PostStore& store, bool full_text,
                                     Clock& clock)
    : inner_(inner), store_(store), full_text_(full_text), clock_(clock) {}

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
  const Stretch& stretch = stretchOf(request.account);
  if (store_failure_ || stretch.requests_left <= 0 || stretch.joined) {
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
                .full_text = full_text_,
                .members = inner_.memberSets()};
  // A page bounded by time holds none of the posts outside its period: it
  // covers no more than from its lowest post to its highest, or to the
  // lowest one read before it in the stretch.
  const bool timed = request.start_time || request.end_time;
  const std::int64_t bound = timed ? 0 : stretch.range.max_id;
  const bool first = sent.cursor.max_id == 0 && sent.cursor.token.empty();
  const bool newest = first && stretch.range.max_id == 0;
  if (newest) {
    // The newest page is asked as it is: its posts name the name's user
    // now, and it may reach the posts stored already.
    sent.since_id = 0;
    span.since_id = 0;
  } else if (first) {
    sent.cursor.max_id = stretch.range.max_id;  // the stretch's first page
    span.max_id = bound;
  } else if (sent.cursor.max_id != 0) {
    span.max_id = sent.cursor.max_id;
  } else {
    // A token continues below the posts read so far, within the stretch's
    // bound, which its request repeats.
    span.max_id = stretch.lowest != 0 ? stretch.lowest : bound;
    sent.cursor.max_id = stretch.range.max_id;
  }
  if (std::optional<Failure> failure = inner_.startPage(tag, sent)) return failure;
  --stretch.requests_left;
  started_[tag] = Started{.request = request, .span = span, .timed = timed, .newest = newest};
  return std::nullopt;
}

bool StoringPageClient::store(const Started& started, const TimelinePage& page) {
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
  // A page of nothing but its seam says nothing of what lies below it: the
  // service may have sent a short page.
  span.reached_since = !started.timed && !page.next && page.says_nothing_follows && all_in_range;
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
  // The newest page, asked without since_id, that holds a post at or below
  // it has joined the stored posts: the stretch asks for nothing more.
  if (started.newest && !started.timed && stretch.range.since_id != 0 &&
      std::ranges::any_of(page.tweets, [&stretch](const Tweet& tweet) {
        return tweet.id != 0 && tweet.id <= stretch.range.since_id;
      })) {
    stretch.joined = true;
  }
  if (!store_failure_) {
    store_failure_ =
        store_.addPage(storeKeyOf(accountNamed(*this, account)), page.tweets, full_text_, span);
  }
  return only_seam && !started.timed && page.next && page.next->token.empty() &&
         page.next->max_id == span.max_id;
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
    markCountsRead(answer->page->tweets, clock_);
    const bool only_seam = store(request, *answer->page);
    if (stretchOf(request.request.account).requests_left <= 0) return answer;
    // An empty page that names the next one is followed: the posts lie
    // beyond it. A page of nothing but its seam names itself as the next:
    // the page below the seam is asked for, that the service may say
    // whether anything lies there.
    PageRequest following = request.request;
    if (answer->page->tweets.empty() && answer->page->next) {
      following.cursor = *answer->page->next;
    } else if (only_seam) {
      following.cursor = PageCursor{.max_id = answer->page->next->max_id - 1, .token = {}};
    } else {
      return answer;
    }
    if (!send(answer->tag, following)) continue;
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

  bool wantsProgressEachSecond() const override { return outer_.wantsProgressEachSecond(); }
  void pageStarted(std::size_t index, int page) override {
    outer_.pageStarted(indexes_[index], page);
  }
  void waiting(std::size_t index, std::int64_t until) override {
    outer_.waiting(indexes_[index], until);
  }
  void progress(const FetchProgress& progress) override { outer_.progress(progress); }
  bool takesPostsAsRead() const override { return outer_.takesPostsAsRead(); }
  PostSink* sinkOf(std::size_t index) override { return outer_.sinkOf(indexes_[index]); }
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    return outer_.finished(indexes_[index], std::move(fetched));
  }

 protected:
  std::size_t runIndex(std::size_t index) const { return indexes_[index]; }

 private:
  FetchObserver& outer_;
  std::vector<std::size_t> indexes_;
};

// Drops the posts it is given: they are in the store.
class DroppingSink : public PostSink {
 public:
  void addPosts(std::span<const Tweet>) override {}
  std::size_t heldBytes() const override { return 0; }
};

// The observer of one pass over some of the run's accounts: passes the
// driver's progress on under the run's indexes and keeps what each
// account's collection gathered (of an observer that takes the posts as
// they are read, only the failure: the report is read from the store).
class PassObserver : public OffsetObserver {
 public:
  PassObserver(FetchObserver& outer, std::vector<std::size_t> indexes,
               std::vector<Gathered>& gathered)
      : OffsetObserver(outer, std::move(indexes)), gathered_(gathered) {}

  PostSink* sinkOf(std::size_t) override { return &dropping_; }

  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    Gathered& account = gathered_[runIndex(index)];
    std::ranges::move(fetched.tweets, std::back_inserter(account.tweets));
    if (!account.failure) account.failure = std::move(fetched.failure);
    return std::nullopt;
  }

 private:
  std::vector<Gathered>& gathered_;
  DroppingSink dropping_;
};

// The accounts of a run by name, ASCII case aside.
struct Spellings {
  std::vector<std::size_t> first;    // the first account of each name, in order (firstOfEachName)
  std::vector<std::size_t> name_of;  // each account's name: its index in `first`
};

Spellings spellingsOf(const std::vector<std::string>& accounts) {
  Spellings spellings{firstOfEachName(accounts), std::vector<std::size_t>(accounts.size())};
  std::unordered_map<std::string, std::size_t> names;
  for (std::size_t n = 0; n < spellings.first.size(); ++n) {
    names.emplace(lowerAscii(accounts[spellings.first[n]]), n);
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    spellings.name_of[i] = names.at(lowerAscii(accounts[i]));
  }
  return spellings;
}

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

// Gives each post to every one of several sinks.
class EverySink : public PostSink {
 public:
  explicit EverySink(std::vector<PostSink*> sinks) : sinks_(std::move(sinks)) {}
  void addPosts(std::span<const Tweet> posts) override {
    for (PostSink* sink : sinks_) sink->addPosts(posts);
  }
  std::size_t heldBytes() const override {
    std::size_t bytes = 0;
    for (const PostSink* sink : sinks_) bytes += sink->heldBytes();
    return bytes;
  }

 private:
  std::vector<PostSink*> sinks_;
};

// Hands every account of a fetch of each name once on in order, each
// spelling of a name with a copy of what the name's fetch gathered (or, to
// an observer that takes the posts as they are read, each post to the sink
// of every spelling); the driver's progress goes on under the first
// spelling's index.
class EverySpellingObserver : public FetchObserver {
 public:
  // Fetch index n is the name `spellings.first[n]`; the run's index of
  // account i of the spellings is `indexes[i]`.
  EverySpellingObserver(FetchObserver& outer, const Spellings& spellings,
                        const std::vector<std::size_t>& indexes)
      : outer_(outer), spellings_(spellings), indexes_(indexes), fetched_(spellings.first.size()) {
    if (!outer.takesPostsAsRead()) return;
    spellings_of_.resize(spellings.first.size());
    for (std::size_t i = 0; i < spellings.name_of.size(); ++i) {
      spellings_of_[spellings.name_of[i]].push_back(i);
    }
    sinks_.resize(spellings.first.size());
  }

  bool takesPostsAsRead() const override { return outer_.takesPostsAsRead(); }
  // The sink of the name's one spelling, or one that feeds each spelling's.
  PostSink* sinkOf(std::size_t index) override {
    const std::vector<std::size_t>& spellings = spellings_of_[index];
    if (spellings.size() == 1) return outer_.sinkOf(indexes_[spellings.front()]);
    std::vector<PostSink*> every;
    for (std::size_t i : spellings) every.push_back(outer_.sinkOf(indexes_[i]));
    sinks_[index] = std::make_unique<EverySink>(std::move(every));
    return sinks_[index].get();
  }

  bool wantsProgressEachSecond() const override { return outer_.wantsProgressEachSecond(); }
  void pageStarted(std::size_t index, int page) override {
    outer_.pageStarted(indexes_[spellings_.first[index]], page);
  }
  void waiting(std::size_t index, std::int64_t until) override {
    outer_.waiting(indexes_[spellings_.first[index]], until);
  }
  void progress(const FetchProgress& progress) override { outer_.progress(progress); }
  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    fetched_[index] = std::move(fetched);
    const std::vector<std::size_t>& name_of = spellings_.name_of;
    while (next_ < name_of.size() && fetched_[name_of[next_]]) {
      FetchedTimeline copy = *fetched_[name_of[next_]];
      if (std::optional<Failure> failure = outer_.finished(indexes_[next_], std::move(copy))) {
        return failure;
      }
      ++next_;
    }
    return std::nullopt;
  }

 private:
  FetchObserver& outer_;
  const Spellings& spellings_;
  const std::vector<std::size_t>& indexes_;
  std::vector<std::optional<FetchedTimeline>> fetched_;  // by name
  std::size_t next_ = 0;                                 // the next account to hand on
  std::vector<std::vector<std::size_t>> spellings_of_;   // by name, of an outer that takes posts
  std::vector<std::unique_ptr<EverySink>> sinks_;        // by name, of several spellings
};

// Fetches the run's accounts from `from` on with `client`, without the
// store, each name (ASCII case aside) once, and hands each on to `observer`
// in order under its run's index, every spelling with what its name's fetch
// gathered.
std::optional<Failure> fetchWithoutStore(PageClient& client, Clock& clock,
                                         const std::vector<std::string>& accounts, std::size_t from,
                                         const FetchOptions& options, FetchObserver& observer) {
  std::vector<std::string> rest(accounts.begin() + static_cast<std::ptrdiff_t>(from),
                                accounts.end());
  std::vector<std::size_t> indexes;
  for (std::size_t i = from; i < accounts.size(); ++i) indexes.push_back(i);
  Spellings spellings = spellingsOf(rest);
  std::vector<std::string> names;
  for (std::size_t i : spellings.first) names.push_back(rest[i]);
  EverySpellingObserver every_spelling(observer, spellings, indexes);
  return getTweets(client, clock, names, options, every_spelling);
}

// The stored posts a run reports: each of `keys` in order, its newest
// `depth` posts in the texts' form `full_text`.
struct StoredAccounts {
  PostStore& store;
  std::vector<AccountKey> keys;
  std::size_t depth;
  bool full_text;
  PostPeriod period{};  // the posts of this period only, when bounded
};

// Where reporting the stored posts ended.
struct StoredReportEnd {
  std::optional<Failure> failure;  // the observer's, or the store's read
  bool store_failed = false;       // `failure` is the store's, for account `unread`
  std::size_t unread = 0;
};

// Hands each account on to `observer` in order with its newest stored posts
// and what was gathered of it (the store's copy of a post first), or, to an
// observer that takes the posts as read, its newest stored posts into its
// sink, until the observer fails or the store cannot be read.
StoredReportEnd reportStoredPosts(const StoredAccounts& accounts, std::vector<Gathered> gathered,
                                  FetchObserver& observer) {
  for (std::size_t i = 0; i < accounts.keys.size(); ++i) {
    if (observer.takesPostsAsRead()) {
      // The newest stored posts go to the account's sink as they are read.
      PostSink* sink = observer.sinkOf(i);
      if (std::optional<Failure> read = accounts.store.forEachNewest(
              accounts.keys[i], accounts.depth, accounts.full_text, accounts.period,
              [&](Tweet&& post) { sink->addPosts(std::span<const Tweet>(&post, 1)); })) {
        return StoredReportEnd{.failure = std::move(read), .store_failed = true, .unread = i};
      }
      if (std::optional<Failure> failure =
              observer.finished(i, FetchedTimeline{{}, std::move(gathered[i].failure)})) {
        return StoredReportEnd{.failure = std::move(failure), .store_failed = false, .unread = i};
      }
      continue;
    }
    Result<std::vector<Tweet>> stored = accounts.store.newest(accounts.keys[i], accounts.depth,
                                                              accounts.full_text, accounts.period);
    if (!stored)
      return StoredReportEnd{.failure = stored.error(), .store_failed = true, .unread = i};
    FetchedTimeline fetched{
        .tweets = newestOf(std::move(*stored), std::move(gathered[i].tweets), accounts.depth),
        .failure = std::move(gathered[i].failure)};
    if (std::optional<Failure> failure = observer.finished(i, std::move(fetched))) {
      return StoredReportEnd{.failure = std::move(failure), .store_failed = false, .unread = i};
    }
  }
  return StoredReportEnd{};
}

// One run of getStoredTweets.
class StoredFetch {
 public:
  StoredFetch(StoringPageClient& client, Clock& clock, PostStore& store,
              const std::vector<std::string>& accounts, const FetchOptions& options,
              std::size_t depth, FetchObserver& observer)
      : client_(client),
        clock_(clock),
        store_(store),
        accounts_(accounts),
        options_(options),
        depth_(depth),
        observer_(observer),
        spellings_(spellingsOf(accounts)),
        gathered_(accounts.size()),
        planned_(accounts.size()),
        period_{.first_second = options.first_second, .last_second = options.last_second} {}

  // Fetches the first spelling of each account in passes, the posts newer
  // than the store's first and then the gaps, and hands them all on.
  std::optional<Failure> run() {
    std::vector<std::size_t> pass = spellings_.first;
    bool newer = true;
    while (!pass.empty()) {
      if (std::optional<Failure> failure = setStretches(pass, newer)) {
        return withoutStore(*failure);
      }
      std::vector<std::string> names;
      for (std::size_t i : pass) names.push_back(accounts_[i]);
      PassObserver pass_observer(observer_, pass, gathered_);
      if (std::optional<Failure> failure =
              getTweets(client_, clock_, names, options_, pass_observer)) {
        return failure;
      }
      if (client_.storeFailure()) return withoutStore(*client_.storeFailure());
      newer = false;
      Result<std::vector<std::size_t>> next = accountsWithGaps(pass);
      if (!next) return withoutStore(next.error());
      pass = std::move(*next);
    }
    return reportAccounts();
  }

 private:
  // The store's key of account `i`, with the user id known of it so far.
  AccountKey keyOf(std::size_t i) const { return storeKeyOf(accountNamed(client_, accounts_[i])); }

  // A store that fails before anything is handed on: every account is
  // fetched as without it.
  std::optional<Failure> withoutStore(const Failure& failure) {
    client_.failStore(failure);
    return fetchWithoutStore(client_.inner(), clock_, accounts_, 0, options_, observer_);
  }

  // Gives each account of `pass` the stretch it reads: in the `newer` pass
  // the posts newer than the store's, with all the account's requests;
  // later the gap its plan showed (kept as planned, whatever another run
  // stores meanwhile), with the requests left. The store's failure, if a
  // read fails.
  std::optional<Failure> setStretches(const std::vector<std::size_t>& pass, bool newer) {
    for (std::size_t i : pass) {
      int requests = client_.limitsOf(accounts_[i], options_.pages).requests;
      AccountKey key = keyOf(i);
      Result<std::int64_t> user = store_.userIdOf(key);
      if (!user) return user.error();
      if (newer) {
        Result<FetchPlan> plan =
            store_.plan(key, depth_, options_.full_text, period_, client_.memberSets());
        if (!plan) return plan.error();
        // A refresh reads from the newest post down, as without the store.
        planned_[i] = options_.refresh ? FetchRange{} : plan->newer;
      }
      client_.setStretch(accounts_[i], planned_[i],
                         newer ? requests : client_.requestsLeft(accounts_[i]), *user);
    }
    return std::nullopt;
  }

  // The accounts of `pass` whose plan still shows a gap that their requests
  // can reach, each planned to read its first gap next; a failed exchange
  // ends an account's fetches.
  Result<std::vector<std::size_t>> accountsWithGaps(const std::vector<std::size_t>& pass) {
    std::vector<std::size_t> next;
    for (std::size_t i : pass) {
      if (gathered_[i].failure || client_.requestsLeft(accounts_[i]) <= 0) continue;
      Result<FetchPlan> plan =
          store_.plan(keyOf(i), depth_, options_.full_text, period_, client_.memberSets());
      if (!plan) return std::unexpected(plan.error());
      std::optional<FetchRange> gap = nextGap(*plan, planned_[i]);
      if (!gap) continue;
      planned_[i] = *gap;
      next.push_back(i);
    }
    return next;
  }

  // The gap of `plan` to read after the stretch `read`: its first one; in a
  // run bounded by time, which reads all of a stretch's posts of the period
  // but covers only the ids between them, the first one below `read`.
  std::optional<FetchRange> nextGap(const FetchPlan& plan, const FetchRange& read) const {
    for (const FetchRange& gap : plan.gaps) {
      if (!period_.bounded() || (read.since_id != 0 && gap.max_id <= read.since_id)) return gap;
    }
    return std::nullopt;
  }

  // Hands every account on from the store, a later spelling with what its
  // first one fetched; when the store cannot be read, the rest are fetched
  // without it.
  std::optional<Failure> reportAccounts() {
    StoredAccounts stored{.store = store_,
                          .keys = {},
                          .depth = depth_,
                          .full_text = options_.full_text,
                          .period = period_};
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
      stored.keys.push_back(keyOf(i));
      std::size_t first = spellings_.first[spellings_.name_of[i]];
      if (first != i) gathered_[i] = gathered_[first];
    }
    StoredReportEnd end = reportStoredPosts(stored, std::move(gathered_), observer_);
    if (!end.store_failed) return end.failure;
    client_.failStore(*end.failure);
    return fetchWithoutStore(client_.inner(), clock_, accounts_, end.unread, options_, observer_);
  }

  StoringPageClient& client_;
  Clock& clock_;
  PostStore& store_;
  const std::vector<std::string>& accounts_;
  const FetchOptions& options_;
  std::size_t depth_;
  FetchObserver& observer_;
  Spellings spellings_;
  std::vector<Gathered> gathered_;
  std::vector<FetchRange> planned_;  // the stretch each account reads next
  PostPeriod period_;                // the posts the run wants, bounding its requests
};

}  // namespace

std::optional<Failure> getStoredTweets(StoringPageClient& client, Clock& clock, PostStore& store,
                                       const std::vector<std::string>& accounts,
                                       const FetchOptions& options, std::size_t depth,
                                       FetchObserver& observer) {
  return StoredFetch(client, clock, store, accounts, options, depth, observer).run();
}

std::optional<Failure> reportFromStore(PostStore& store, const std::vector<std::string>& accounts,
                                       std::size_t depth, bool full_text, StoredPostSink& sink) {
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const AccountKey key =
        storeKeyOf(Account{.service = networkOfName(accounts[i]), .id = {}, .name = accounts[i]});
    if (std::optional<Failure> read = store.forEachNewest(
            key, depth, full_text, {}, [&](Tweet&& post) { sink.post(i, std::move(post)); })) {
      return read;
    }
    if (std::optional<Failure> failure = sink.finished(i)) return failure;
  }
  return std::nullopt;
}

FetchRun fetchAccounts(PageClient& client, Clock& clock, PostStore* store,
                       const std::vector<std::string>& accounts, const FetchOptions& options,
                       FetchObserver& observer) {
  if (store == nullptr) {
    return FetchRun{fetchWithoutStore(client, clock, accounts, 0, options, observer), {}};
  }
  // A source that bounds its pages by time is asked for the period's posts
  // as without the store, and the run reports the newest of them. From
  // another, a collection ended at a period's first day would leave the
  // store believing in posts it never saw: the run reads as one without a
  // period, and the period only chooses among the posts reported.
  FetchOptions stored_options = options;
  if (!client.boundsByTime()) {
    stored_options.first_second.reset();
    stored_options.last_second.reset();
  }
  StoringPageClient storing(client, *store, options.full_text, clock);
  std::optional<Failure> failure = getStoredTweets(storing, clock, *store, accounts, stored_options,
                                                   client.reportDepth(options.pages), observer);
  return FetchRun{std::move(failure), storing.storeFailure()};
}

}  // namespace flockscope
