#include "batch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "getUserTweets.h"
#include "processGuard.h"
#include "readConfigTokensAndConnect.h"
#include "reportJson.h"

namespace flockscope {
namespace {

// One account of the batch while its pages are fetched.
struct Account {
  Account(std::string screen_name, const FetchOptions& options)
      : name(std::move(screen_name)), collection(name, options) {}

  std::string name;
  TimelineCollection collection;
  bool in_flight = false;     // a request of it is under way
  std::int64_t retry_at = 0;  // rate-limited: asked for again at this time
  bool finished = false;
  // What it prints, made when it is finished: the echo, the "error: " line
  // and the rest.
  std::string echo, error, rest;
  bool failed = false;
};

std::int64_t nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Fetches every account of `accounts`, the pages of one account in order and
// different accounts side by side, and writes each account's output in
// argument order as soon as it and every account before it are finished.
// Only kAccountsAtOnce accounts from the first unwritten one are fetched at a
// time, so that what is held waiting to be written stays small.
class BatchFetch {
 public:
  static constexpr std::size_t kAccountsAtOnce = 16;

  BatchFetch(TwitterClient& client, const CommandLine& line, const Console& console)
      : client_(client), line_(line), console_(console) {
    for (const std::string& argument : line.names) {
      accounts_.emplace_back(screenNameOf(argument), line.settings.fetch);
    }
  }

  // Returns the exit status: 0, or kExitStatusFailed when an exchange
  // failed or standard output could not be written (which stops the batch).
  int run() {
    while (written_ < accounts_.size()) {
      startWhatCan();
      if (std::optional<Failure> failure = writeFinished()) {
        eraseProgress();
        console_.err << "error: " << failure->message << std::endl;
        return kExitStatusFailed;
      }
      if (written_ == accounts_.size()) break;
      showProgress();
      std::optional<std::chrono::milliseconds> timeout = untilNextRetry();
      std::optional<TwitterClient::TaggedPage> answer = client_.nextTimelinePage(timeout);
      if (answer) {
        take(accounts_[answer->tag], std::move(answer->page));
      } else if (timeout && std::none_of(accounts_.begin(), accounts_.end(),
                                         [](const Account& a) { return a.in_flight; })) {
        std::this_thread::sleep_for(*timeout);  // only rate-limited accounts are left
      }
    }
    eraseProgress();
    bool failed =
        std::any_of(accounts_.begin(), accounts_.end(), [](const Account& a) { return a.failed; });
    return failed ? kExitStatusFailed : 0;
  }

 private:
  std::size_t windowEnd() const { return std::min(accounts_.size(), written_ + kAccountsAtOnce); }

  void startWhatCan() {
    std::int64_t now = client_.now();
    for (std::size_t i = written_; i < windowEnd(); ++i) {
      Account& account = accounts_[i];
      while (!account.finished && !account.in_flight && account.retry_at <= now) {
        if (account.collection.done()) {
          finish(account);
        } else if (std::optional<Failure> failure =
                       client_.startTimelinePage(i, account.collection.nextQuery())) {
          account.collection.addPage(std::move(*failure));
        } else {
          account.in_flight = true;
          account.retry_at = 0;
        }
      }
    }
  }

  void take(Account& account, Result<std::vector<Tweet>> page) {
    account.in_flight = false;
    if (!page) {
      if (std::optional<std::int64_t> until =
              account.collection.retryTime(page.failure(), client_.now())) {
        account.retry_at = *until;
        eraseProgress();
        printRateLimitWait(account.name, *until, console_.err);
        console_.err.flush();
        return;
      }
    }
    account.collection.addPage(std::move(page));
  }

  void finish(Account& account) {
    FetchedTimeline fetched = std::move(account.collection).finish();
    std::ostringstream echo, error, rest;
    if (fetched.failure) printFailure(*fetched.failure, error);
    if (line_.json) {
      rest << reportJson(account.name, analyzeTweets(fetched.tweets), fetched.failure) << '\n';
    } else {
      printEcho(account.name, console_.palette, echo);
      printOutcome(fetched.tweets, account.name, console_.palette, rest);
    }
    account.echo = std::move(echo).str();
    account.error = std::move(error).str();
    account.rest = std::move(rest).str();
    account.failed = fetched.failure.has_value();
    account.finished = true;
  }

  // Writes the finished accounts that are next in argument order, each as a
  // one-account run would: the echo, the "error: " line, then the rest. A
  // failure when standard output cannot be written.
  std::optional<Failure> writeFinished() {
    while (written_ < accounts_.size() && accounts_[written_].finished) {
      Account& account = accounts_[written_];
      eraseProgress();
      console_.out << account.echo;
      if (std::optional<Failure> failure = flushOutput(console_.out)) return failure;
      console_.err << account.error << std::flush;
      console_.out << account.rest;
      if (std::optional<Failure> failure = flushOutput(console_.out)) return failure;
      // Written: what it held is given back.
      account.echo = std::string();
      account.error = std::string();
      account.rest = std::string();
      ++written_;
    }
    return std::nullopt;
  }

  // How long to wait at most for an answer: until the earliest retry of a
  // rate-limited account (at most a second when the progress line counts
  // down), or without end.
  std::optional<std::chrono::milliseconds> untilNextRetry() const {
    std::optional<std::int64_t> earliest;
    for (std::size_t i = written_; i < windowEnd(); ++i) {
      const Account& account = accounts_[i];
      if (account.finished || account.in_flight || account.retry_at == 0) continue;
      earliest = std::min(earliest.value_or(account.retry_at), account.retry_at);
    }
    if (!earliest) return std::nullopt;
    std::int64_t wait = std::max<std::int64_t>(0, *earliest * 1000 - nowMilliseconds());
    if (console_.progress) wait = std::min<std::int64_t>(wait, 1000);
    return std::chrono::milliseconds(wait);
  }

  void eraseProgress() const {
    if (!console_.progress) return;
    console_.err << kEraseLine << std::flush;
    setProgressLineShown(false);
  }

  void showProgress() const {
    if (!console_.progress) return;
    setProgressLineShown(true);
    std::size_t done = 0, waiting = 0;
    std::int64_t soonest = 0;
    for (const Account& account : accounts_) {
      done += account.finished ? 1 : 0;
      if (!account.finished && !account.in_flight && account.retry_at != 0) {
        ++waiting;
        soonest = soonest == 0 ? account.retry_at : std::min(soonest, account.retry_at);
      }
    }
    console_.err << "\rfetching " << accounts_.size() << " accounts: " << done << " done";
    if (waiting != 0) {
      console_.err << ", " << waiting << " waiting for the rate limit ("
                   << std::max<std::int64_t>(0, soonest - client_.now()) << " s)";
    }
    // Erase what is left of a longer line before.
    console_.err << "\u2026\033[K" << std::flush;
  }

  TwitterClient& client_;
  const CommandLine& line_;
  const Console& console_;
  std::vector<Account> accounts_;
  std::size_t written_ = 0;
};

}  // namespace

int runBatch(const CommandLine& line, const Console& console,
             std::unique_ptr<Transport> transport) {
  Result<Config> config = readCompleteConfig(line.settings.config);
  if (!config) {
    console.err << "error: " << config.failure().message << std::endl;
    return kExitStatusFailed;
  }
  TwitterClient client = connect(*config, std::move(transport));
  return BatchFetch(client, line, console).run();
}

}  // namespace flockscope
