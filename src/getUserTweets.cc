#include "getUserTweets.h"

#include <chrono>
#include <thread>

#include "analyzeDates.h"
#include "analyzeSource.h"
#include "printSortedMapStringInt.h"
#include "processGuard.h"

namespace flockscope {
namespace {

constexpr std::int64_t kPageSize = 200;

}  // namespace

TimelineCollection::TimelineCollection(std::string username, const FetchOptions& options)
    : username_(std::move(username)), options_(options), done_(options.pages <= 0) {}

TimelineQuery TimelineCollection::nextQuery() const {
  return TimelineQuery{.screen_name = username_,
                       .count = kPageSize,
                       .max_id = maxid_,
                       .full_text = options_.full_text};
}

std::optional<std::int64_t> TimelineCollection::retryTime(const Failure& failure,
                                                          std::int64_t now) {
  std::int64_t reset = failure.rate_limit_reset;
  if (!options_.wait_on_rate_limit || retried_ || reset == 0 ||
      reset - now > kLongestRateLimitWait) {
    return std::nullopt;
  }
  retried_ = true;
  return reset + 1;
}

void TimelineCollection::addPage(Result<std::vector<Tweet>> page) {
  ++pages_;
  retried_ = false;
  done_ = pages_ >= options_.pages;
  if (!page) {
    failure_ = page.failure();
    done_ = true;
    return;
  }
  std::vector<Tweet>& records = *page;
  if (records.empty()) {
    done_ = true;
    return;
  }
  maxid_ = records.back().id;
  std::size_t before = tweets_.size();
  for (Tweet& tweet : records) {
    if (tweet.id != 0 && !seen_.insert(tweet.id).second) continue;
    tweets_.push_back(std::move(tweet));
  }
  if (tweets_.size() == before) done_ = true;
}

FetchedTimeline TimelineCollection::finish() && {
  return FetchedTimeline{std::move(tweets_), std::move(failure_)};
}

FetchedTimeline getTweets(TwitterClient& client, const std::string& username,
                          const FetchOptions& options, const FetchHooks& hooks) {
  TimelineCollection collection(username, options);
  while (!collection.done()) {
    if (hooks.before_page) hooks.before_page(collection.pagesTaken() + 1, options.pages);
    Result<std::vector<Tweet>> page = client.fetchTimelinePage(collection.nextQuery());
    if (!page && hooks.wait_until) {
      if (std::optional<std::int64_t> until = collection.retryTime(page.failure(), client.now())) {
        hooks.wait_until(*until);
        continue;  // the same page again
      }
    }
    collection.addPage(std::move(page));
  }
  return std::move(collection).finish();
}

void printReport(const Report& report, std::string_view username, const Palette& palette,
                 std::ostream& out) {
  out << "Word frequency (more than " << kWordThreshold << " times):\n";
  out << report.words.size() << '\n';
  printSortedMapStringInt(report.words, kWordThreshold, out);
  out << " \n";
  out << "Hashtags used (more than " << kHashtagThreshold << " times): \n";
  printSortedMapStringInt(report.hashtags, kHashtagThreshold, out);
  out << '\n';
  printDates(report.days, report.hours, palette, out);
  out << '\n';
  out << "Devices:\n";
  printSources(report.sources, palette, out);
  out << " \n";
  out << "first tweet analyzed: ";
  writeServiceText(out, report.first_created_at);
  out << '\n';
  out << "last tweet analyzed: ";
  writeServiceText(out, report.last_created_at);
  out << '\n';
  out << " \n";
  out << "Total of " << report.tweets << " tweets analyzed\n";
  out << " \n";
  out << "User @" << username << " analysis finished\n";
}

void printEcho(std::string_view username, const Palette& palette, std::ostream& out) {
  out << "user selected: " << palette.cyan << '@' << username << '\n';
  out << palette.reset;
  out << "-----------------------\n";
}

void printFailure(const Failure& failure, std::ostream& err) {
  err << "error: ";
  writeServiceText(err, failure.message);
  err << '\n';
}

void printRateLimitWait(std::string_view username, std::int64_t until, std::ostream& err) {
  err << "rate limit reached for @";
  writeServiceText(err, username);
  err << ": waiting until " << utcTimeOfDay(until) << " UTC\n";
}

void printOutcome(const std::vector<Tweet>& tweets, std::string_view username,
                  const Palette& palette, std::ostream& out) {
  if (tweets.empty()) {
    out << "User @" << username << " does not have tweets\n";
  } else {
    printReport(analyzeTweets(tweets), username, palette, out);
  }
}

namespace {

// The fetch of one account, one request after the other: the progress line,
// the waits for rate limits and the "error: " line go to `console.err`.
FetchedTimeline fetchAccount(TwitterClient& client, const std::string& username,
                             const FetchOptions& options, const Console& console) {
  std::ostream& err = console.err;
  FetchHooks hooks;
  if (console.progress) {
    hooks.before_page = [&](int page, int pages) {
      setProgressLineShown(true);
      err << "\rfetching @";
      writeServiceText(err, username);
      err << ": page " << page << " of " << pages << "\u2026" << std::flush;
    };
  }
  hooks.wait_until = [&](std::int64_t until) {
    if (console.progress) err << kEraseLine;
    printRateLimitWait(username, until, err);
    err.flush();
    for (std::int64_t left = until - client.now(); left > 0; --left) {
      if (console.progress) err << "\rwaiting " << left << " s\u2026" << std::flush;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  };
  FetchedTimeline fetched = getTweets(client, username, options, hooks);
  if (console.progress) {
    err << kEraseLine;
    setProgressLineShown(false);
  }
  if (fetched.failure) printFailure(*fetched.failure, err);
  err.flush();
  return fetched;
}

}  // namespace

std::optional<Failure> analyzeAccount(TwitterClient& client, const std::string& username,
                                      const FetchOptions& options, const Console& console) {
  printEcho(username, console.palette, console.out);
  // The report is written after the fetch; flush so the echo is on screen
  // while the requests run, and fetch nothing when it cannot be shown.
  if (std::optional<Failure> failure = flushOutput(console.out)) return failure;
  FetchedTimeline fetched = fetchAccount(client, username, options, console);
  printOutcome(fetched.tweets, username, console.palette, console.out);
  return fetched.failure;
}

void getUserTweets(TwitterClient& client, LineReader& newcommand, const FetchOptions& options,
                   const Console& console) {
  console.out << "enter username: @";
  std::string username(trimWhiteSpace(newcommand.readLine().value_or("")));
  analyzeAccount(client, username, options, console);
}

}  // namespace flockscope
