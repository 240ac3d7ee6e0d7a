#include "getUserTweets.h"

#include <chrono>
#include <thread>

#include "analyzeDates.h"
#include "analyzeSource.h"
#include "printSortedMapStringInt.h"

namespace flockscope {
namespace {

constexpr std::int64_t kPageSize = 200;
// Carriage return, then erase to the end of the line: removes the progress line.
constexpr char kEraseLine[] = "\r\033[K";

}  // namespace

TimelineCollection::TimelineCollection(std::string username, int iterations, bool full_text)
    : username_(std::move(username)),
      iterations_(iterations),
      full_text_(full_text),
      done_(iterations <= 0) {}

TimelineQuery TimelineCollection::nextQuery() const {
  return TimelineQuery{
      .screen_name = username_, .count = kPageSize, .max_id = maxid_, .full_text = full_text_};
}

void TimelineCollection::addPage(Result<std::vector<Tweet>> page) {
  ++pages_;
  done_ = pages_ >= iterations_;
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
  TimelineCollection collection(username, options.pages, options.full_text);
  while (!collection.done()) {
    if (hooks.before_page) hooks.before_page(collection.pagesRequested() + 1, options.pages);
    TimelineQuery query = collection.nextQuery();
    Result<std::vector<Tweet>> page = client.fetchTimelinePage(query);
    if (!page && options.wait_on_rate_limit && hooks.wait_for_reset) {
      std::int64_t reset = page.failure().rate_limit_reset;
      if (reset != 0 && reset - client.now() <= kLongestRateLimitWait) {
        hooks.wait_for_reset(page.failure());
        page = client.fetchTimelinePage(query);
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

FetchedTimeline fetchAccount(TwitterClient& client, const std::string& username,
                             const FetchOptions& options, const Console& console) {
  std::ostream& err = console.err;
  FetchHooks hooks;
  if (console.progress) {
    hooks.before_page = [&](int page, int pages) {
      err << "\rfetching @";
      writeServiceText(err, username);
      err << ": page " << page << " of " << pages << "\u2026" << std::flush;
    };
  }
  hooks.wait_for_reset = [&](const Failure& failure) {
    std::int64_t until = failure.rate_limit_reset + 1;
    if (console.progress) err << kEraseLine;
    err << "rate limit reached for @";
    writeServiceText(err, username);
    err << ": waiting until " << utcTimeOfDay(until) << " UTC" << std::endl;
    for (std::int64_t left = until - client.now(); left > 0; --left) {
      if (console.progress) err << "\rwaiting " << left << " s\u2026" << std::flush;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  };
  FetchedTimeline fetched = getTweets(client, username, options, hooks);
  if (console.progress) err << kEraseLine;
  if (fetched.failure) {
    err << "error: ";
    writeServiceText(err, fetched.failure->message);
    err << '\n';
  }
  err.flush();
  return fetched;
}

std::optional<Failure> analyzeAccount(TwitterClient& client, const std::string& username,
                                      const FetchOptions& options, const Console& console) {
  std::ostream& out = console.out;
  out << "user selected: " << console.palette.cyan << '@' << username << '\n';
  out << console.palette.reset;
  out << "-----------------------\n";
  // The report is written after the fetch; flush so the echo is on screen
  // while the requests run.
  out.flush();

  FetchedTimeline fetched = fetchAccount(client, username, options, console);
  if (fetched.tweets.empty()) {
    out << "User @" << username << " does not have tweets\n";
  } else {
    printReport(analyzeTweets(fetched.tweets), username, console.palette, out);
  }
  return fetched.failure;
}

void getUserTweets(TwitterClient& client, LineReader& newcommand, const FetchOptions& options,
                   const Console& console) {
  console.out << "enter username: @";
  std::string username(trimWhiteSpace(newcommand.readLine().value_or("")));
  analyzeAccount(client, username, options, console);
}

}  // namespace flockscope
