#include "fetch/timelineFetch.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "api/transport.h"
#include "base/createdAt.h"
#include "fetch/resendPolicy.h"

namespace flockscope {
namespace {

// Whether a post of `records` was posted before `first_second`: the pages
// run from the newest post down, so the ones after it are older still.
bool olderThan(const std::vector<Tweet>& records, std::int64_t first_second) {
  return std::ranges::any_of(records, [&](const Tweet& tweet) {
    return tweet.time && tweet.time->time_since_epoch().count() < first_second;
  });
}

}  // namespace

TimelineCollection::TimelineCollection(std::string account, const FetchOptions& options,
                                       FetchLimits limits)
    : account_(std::move(account)),
      options_(options),
      limits_(limits),
      done_(limits.requests <= 0 || limits.tweets == 0) {}

PageRequest TimelineCollection::nextRequest() const {
  return PageRequest{.account = account_,
                     .cursor = cursor_,
                     .full_text = options_.full_text,
                     .since_id = 0,
                     .start_time = options_.first_second,
                     .end_time = options_.last_second};
}

std::optional<std::int64_t> TimelineCollection::retryTime(const Failure& failure,
                                                          std::int64_t now) {
  std::int64_t reset = failure.rate_limit_reset;
  if (failure.kind != Failure::Kind::kRateLimited || !options_.wait_on_rate_limit || retried_ ||
      reset == 0 || reset - now > kLongestRateLimitWait) {
    return std::nullopt;
  }
  retried_ = true;
  return reset + 1;
}

void TimelineCollection::addPage(Result<TimelinePage> page) {
  ++pages_;
  retried_ = false;
  done_ = pages_ >= limits_.requests;
  if (!page) {
    failure_ = page.error();
    done_ = true;
    return;
  }
  std::vector<Tweet>& records = page->tweets;
  if (records.empty() || !page->next) done_ = true;
  if (page->next) cursor_ = std::move(*page->next);
  if (options_.first_second && olderThan(records, *options_.first_second)) done_ = true;
  std::size_t before = kept_;
  std::size_t kept_here = 0;  // with a sink: the page's posts kept, moved to its front
  for (Tweet& tweet : records) {
    if (kept_ >= limits_.tweets) break;
    if (tweet.id != 0 && !seen_.insert(tweet.id).second) continue;
    ++kept_;
    if (sink_ != nullptr) {
      if (&records[kept_here] != &tweet) records[kept_here] = std::move(tweet);
      ++kept_here;
      continue;
    }
    bytes_ += heldBytes(tweet);
    tweets_.push_back(std::move(tweet));
  }
  if (sink_ != nullptr && kept_here != 0) {
    sink_->addPosts(std::span<const Tweet>(records.data(), kept_here));
  }
  if (kept_ == before || kept_ >= limits_.tweets) done_ = true;
}

std::size_t TimelineCollection::bytes() const {
  if (sink_ == nullptr) return bytes_;
  // An id in a hash set: the id, its node's link and its bucket, about.
  constexpr std::size_t kSeenIdBytes = 4 * sizeof(void*);
  return sink_->heldBytes() + seen_.size() * kSeenIdBytes;
}

FetchedTimeline TimelineCollection::finish() && {
  return FetchedTimeline{std::move(tweets_), std::move(failure_)};
}

namespace {

// One account of a fetch and where it stands.
struct Account {
  enum class State {
    kReady,        // its next request may be sent, or it is done and may be finished
    kInFlight,     // a request of it is under way
    kRateLimited,  // waits until retry_at to ask for its page again
    kPausing,      // waits until resend_at to send its page again, not processed
    kFinished,     // its timeline is collected, not yet given to the observer
    kDelivered,    // given to the observer
  };

  State state = State::kReady;
  TimelineCollection collection;
  std::int64_t retry_at = 0;   // kRateLimited: seconds since the Unix epoch
  int resends = 0;             // of its current page, not processed by the server
  std::int64_t resend_at = 0;  // kPausing: milliseconds since the Unix epoch
  FetchedTimeline fetched;     // kFinished: what was collected
  std::size_t held = 0;        // bytes of its statuses, counted in the driver's held_
  bool sink_asked = false;     // the observer was asked where its posts go
};

// The loop of getTweets: starts what can be started, hands finished
// accounts on in order and waits for the next answer or retry time.
class Driver {
 public:
  Driver(PageClient& client, Clock& clock, const std::vector<std::string>& names,
         const FetchOptions& options, FetchObserver& observer)
      : client_(client),
        clock_(clock),
        observer_(observer),
        resend_(kAccountsAtOnce, static_cast<std::uint64_t>(clock.nowMilliseconds())) {
    accounts_.reserve(names.size());
    for (const std::string& name : names) {
      FetchLimits limits = client.limitsOf(name, options.pages);
      accounts_.push_back(
          Account{.collection = TimelineCollection(name, options, limits), .fetched = {}});
    }
    progress_.accounts = names.size();
  }

  // Ends when every account is delivered, or when the observer refuses one.
  std::optional<Failure> run() {
    for (;;) {
      startWhatCan();
      std::size_t delivered_before = delivered_;
      if (std::optional<Failure> failure = deliverFinishedInOrder()) return failure;
      if (delivered_ == accounts_.size()) return std::nullopt;
      if (delivered_ != delivered_before) continue;  // the window moved: start what it holds
      reportProgress();
      // Not every account is delivered, and every one in the window that
      // could be started is under way or waiting for a rate limit.
      std::optional<std::int64_t> wake = wakeTime();
      if (in_flight_ == 0) {
        // Only rate-limited accounts are left: nothing to read but time.
        if (!wake) return Failure{Failure::Kind::kSystem, "fetch stalled with nothing under way"};
        clock_.sleepUntil(*wake);
        continue;
      }
      std::optional<std::chrono::milliseconds> timeout;
      if (wake) {
        timeout = std::chrono::milliseconds(std::max<std::int64_t>(0, *wake - now()));
      }
      if (std::optional<TaggedPage> answer = client_.nextPage(timeout)) take(std::move(*answer));
    }
  }

 private:
  using State = Account::State;

  std::int64_t now() const { return clock_.nowMilliseconds(); }
  std::size_t windowEnd() const { return std::min(accounts_.size(), delivered_ + kAccountsAtOnce); }

  void setState(Account& account, State state) {
    auto count = [&](State s, int delta) {
      if (s == State::kInFlight) in_flight_ += static_cast<std::size_t>(delta);
      if (s == State::kRateLimited) progress_.waiting += static_cast<std::size_t>(delta);
      if (s == State::kFinished) progress_.done += static_cast<std::size_t>(delta);
      if (s == State::kPausing) pausing_ += static_cast<std::size_t>(delta);
    };
    count(account.state, -1);
    account.state = state;
    count(state, 1);
  }

  void startWhatCan() {
    std::int64_t now_ms = now();
    std::int64_t now_seconds = Clock::floorSeconds(now_ms);
    for (std::size_t i = delivered_; i < windowEnd(); ++i) {
      Account& account = accounts_[i];
      if (account.state == State::kRateLimited && account.retry_at <= now_seconds) {
        setState(account, State::kReady);
      }
      if (account.state == State::kPausing && account.resend_at <= now_ms) {
        setState(account, State::kReady);
      }
      while (account.state == State::kReady) {
        if (account.collection.done()) {
          account.fetched = std::move(account.collection).finish();
          setState(account, State::kFinished);
          break;
        }
        // No more side by side than the server was seen to serve.
        if (in_flight_ >= resend_.width()) break;
        // Within the budget, counting a whole answer for each request under
        // way; the first account is never held back.
        if (i != delivered_ && held_ + (in_flight_ + 1) * kMaxBodyBytes > kHeldBytesBudget) {
          return;
        }
        if (!account.sink_asked && observer_.takesPostsAsRead()) {
          account.collection.sendPostsTo(observer_.sinkOf(i));
          account.sink_asked = true;
        }
        observer_.pageStarted(i, account.collection.pagesTaken() + 1);
        if (std::optional<Failure> failure =
                client_.startPage(i, account.collection.nextRequest())) {
          account.collection.addPage(std::unexpected(std::move(*failure)));
        } else {
          setState(account, State::kInFlight);
        }
      }
    }
  }

  void take(TaggedPage answer) {
    if (answer.tag >= accounts_.size() || accounts_[answer.tag].state != State::kInFlight) {
      return;  // no request of ours: nothing waits for it
    }
    Account& account = accounts_[answer.tag];
    setState(account, State::kReady);
    bool refused = !answer.page && answer.page.error().kind == Failure::Kind::kNotProcessed;
    if (refused) {
      resend_.refused(in_flight_ + 1);
    } else {
      resend_.answered();
    }
    if (!answer.page) {
      const Failure& failure = answer.page.error();
      if (refused && account.resends < kMaxResends) {
        // The same page again, signed afresh, after a pause.
        ++account.resends;
        account.resend_at = now() + resend_.pause(account.resends);
        setState(account, State::kPausing);
        return;
      }
      if (std::optional<std::int64_t> until =
              account.collection.retryTime(failure, Clock::floorSeconds(now()))) {
        account.retry_at = *until;
        setState(account, State::kRateLimited);
        observer_.waiting(answer.tag, *until);
        return;
      }
    }
    account.resends = 0;
    if (answer.page) markCountsRead(answer.page->tweets, clock_);
    account.collection.addPage(std::move(answer.page));
    held_ = held_ - account.held + account.collection.bytes();
    account.held = account.collection.bytes();
  }

  std::optional<Failure> deliverFinishedInOrder() {
    while (delivered_ < accounts_.size() && accounts_[delivered_].state == State::kFinished) {
      Account& account = accounts_[delivered_];
      FetchedTimeline fetched = std::move(account.fetched);
      account.state = State::kDelivered;  // stays counted as done
      held_ -= account.held;
      if (std::optional<Failure> failure = observer_.finished(delivered_, std::move(fetched))) {
        return failure;
      }
      ++delivered_;
    }
    return std::nullopt;
  }

  // When to look again without an answer (milliseconds since the Unix
  // epoch): the earliest retry of a rate-limited account, or a second from
  // now when the observer counts down, and the earliest resend of a pausing
  // one; none while none waits.
  std::optional<std::int64_t> wakeTime() const {
    std::optional<std::int64_t> earliest;
    if (progress_.waiting != 0) {
      earliest = progress_.soonest_retry * 1000;
      if (observer_.wantsProgressEachSecond()) earliest = std::min(*earliest, now() + 1000);
    }
    if (pausing_ != 0) {
      for (std::size_t i = delivered_; i < windowEnd(); ++i) {
        const Account& account = accounts_[i];
        if (account.state != State::kPausing) continue;
        if (!earliest || account.resend_at < *earliest) earliest = account.resend_at;
      }
    }
    return earliest;
  }

  void reportProgress() {
    progress_.now = Clock::floorSeconds(now());
    progress_.soonest_retry = 0;
    if (progress_.waiting != 0) {
      for (std::size_t i = delivered_; i < windowEnd(); ++i) {
        const Account& account = accounts_[i];
        if (account.state != State::kRateLimited) continue;
        if (progress_.soonest_retry == 0 || account.retry_at < progress_.soonest_retry) {
          progress_.soonest_retry = account.retry_at;
        }
      }
    }
    observer_.progress(progress_);
  }

  PageClient& client_;
  Clock& clock_;
  FetchObserver& observer_;
  std::vector<Account> accounts_;
  std::size_t delivered_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t held_ = 0;  // bytes of the statuses (or sinks) of accounts not yet delivered
  std::size_t pausing_ = 0;
  ResendPolicy resend_;
  FetchProgress progress_;
};

}  // namespace

void markCountsRead(std::vector<Tweet>& posts, Clock& clock) {
  const std::chrono::sys_seconds now{std::chrono::seconds(clock.nowSeconds())};
  for (Tweet& post : posts) {
    if (!post.counts_read_at && (post.likes || post.reposts)) post.counts_read_at = now;
  }
}

std::optional<Failure> getTweets(PageClient& client, Clock& clock,
                                 const std::vector<std::string>& accounts,
                                 const FetchOptions& options, FetchObserver& observer) {
  return Driver(client, clock, accounts, options, observer).run();
}

}  // namespace flockscope
