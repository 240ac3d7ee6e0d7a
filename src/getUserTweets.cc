#include "getUserTweets.h"

#include "analyzeDates.h"
#include "analyzeSource.h"
#include "printSortedMapStringInt.h"
#include "processGuard.h"

namespace flockscope {
namespace {

constexpr std::int64_t kPageSize = 200;

}  // namespace

TimelineCollection::TimelineCollection(std::string username, int iterations)
    : username_(std::move(username)), iterations_(iterations), done_(iterations <= 0) {}

TimelineQuery TimelineCollection::nextQuery() const {
  return TimelineQuery{.screen_name = username_, .count = kPageSize, .max_id = maxid_};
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

FetchedTimeline getTweets(TwitterClient& client, const std::string& username, int iterations,
                          const PageObserver& before_each_page) {
  TimelineCollection collection(username, iterations);
  while (!collection.done()) {
    if (before_each_page) before_each_page(collection.pagesRequested() + 1, iterations);
    collection.addPage(client.fetchTimelinePage(collection.nextQuery()));
  }
  return std::move(collection).finish();
}

void printReport(const Report& report, std::string_view username, std::ostream& out) {
  out << "Word frequency (more than " << kWordThreshold << " times):\n";
  out << report.words.size() << '\n';
  printSortedMapStringInt(report.words, kWordThreshold, out);
  out << " \n";
  out << "Hashtags used (more than " << kHashtagThreshold << " times): \n";
  printSortedMapStringInt(report.hashtags, kHashtagThreshold, out);
  out << '\n';
  printDates(report.days, report.hours, out);
  out << '\n';
  out << "Devices:\n";
  printSources(report.sources, out);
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

std::optional<Failure> analyzeAccount(TwitterClient& client, const std::string& username,
                                      const Console& console) {
  std::ostream& out = console.out;
  out << "user selected: " << kCyan << '@' << username << '\n';
  out << kReset;
  out << "-----------------------\n";
  // The report is written after the fetch; flush so the echo is on screen
  // while the requests run, and fetch nothing when it cannot be shown.
  if (std::optional<Failure> failure = flushOutput(out)) return failure;

  PageObserver progress;
  if (console.progress) {
    progress = [&](int page, int pages) {
      setProgressLineShown(true);
      console.err << "\rfetching @";
      writeServiceText(console.err, username);
      console.err << ": page " << page << " of " << pages << "\u2026" << std::flush;
    };
  }
  FetchedTimeline fetched = getTweets(client, username, kPageLimit, progress);
  if (console.progress) {
    console.err << kEraseLine;
    setProgressLineShown(false);
  }
  if (fetched.failure) {
    console.err << "error: ";
    writeServiceText(console.err, fetched.failure->message);
    console.err << '\n';
  }
  console.err.flush();

  if (fetched.tweets.empty()) {
    out << "User @" << username << " does not have tweets\n";
  } else {
    printReport(analyzeTweets(fetched.tweets), username, out);
  }
  return fetched.failure;
}

void getUserTweets(TwitterClient& client, LineReader& newcommand, const Console& console) {
  console.out << "enter username: @";
  std::string username(trimWhiteSpace(newcommand.readLine().value_or("")));
  analyzeAccount(client, username, console);
}

}  // namespace flockscope
