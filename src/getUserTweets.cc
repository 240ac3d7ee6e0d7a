#include "getUserTweets.h"

#include "fetch/storedFetch.h"
#include "output/progressLine.h"
#include "output/reportText.h"
#include "output/runOutput.h"

namespace flockscope {
namespace {

// The fetch of the menu's one account: its progress line counts its pages
// and, while it waits for a rate limit, the seconds left; its report is
// written once it is collected.
class AccountObserver : public FetchObserver {
 public:
  AccountObserver(RunOutput& output, const FetchOptions& options, const Console& console)
      : output_(output),
        pages_(options.pages),
        console_(console),
        line_(console.err, console.progress) {}

  bool wantsProgressEachSecond() const override { return line_.enabled(); }

  void pageStarted(std::size_t index, int page) override {
    line_.show("fetching @" + escapeServiceText(output_.names()[index]) + ": page " +
               std::to_string(page) + " of " + std::to_string(pages_) + "\u2026");
  }

  void waiting(std::size_t index, std::int64_t until) override {
    line_.erase();
    printRateLimitWait(output_.names()[index], until, console_.err);
  }

  void progress(const FetchProgress& progress) override {
    if (progress.waiting == 0) return;
    std::int64_t left = progress.soonest_retry - progress.now;
    if (left > 0) line_.show("waiting " + std::to_string(left) + " s\u2026");
  }

  std::optional<Failure> finished(std::size_t, FetchedTimeline fetched) override {
    line_.erase();
    return output_.writeAccount(fetched.tweets, fetched.failure);
  }

 private:
  RunOutput& output_;
  int pages_;
  const Console& console_;
  ProgressLine line_;
};

}  // namespace

std::optional<Failure> analyzeAccount(PageClient& client, Clock& clock, const std::string& username,
                                      const FetchOptions& options, ReportWriter& writer,
                                      const Console& console, PostStore* store,
                                      const AnalysisSettings& analysis) {
  RunOutput output(writer, console, {username}, analysis);
  // The report is written after the fetch; the start is on screen while the
  // requests run, and nothing is fetched when it cannot be shown.
  if (std::optional<Failure> failure = output.startAccount()) return failure;
  AccountObserver observer(output, options, console);
  FetchRun run = fetchAccounts(client, clock, store, output.names(), options, observer);
  if (run.store_failure) printError(console.err, *run.store_failure);
  std::optional<Failure> end = output.finish();
  return run.failure ? run.failure : end;
}

std::optional<Failure> getUserTweets(PageClient& client, Clock& clock, LineReader& newcommand,
                                     const FetchOptions& options, const Console& console,
                                     PostStore* store, const AnalysisSettings& analysis) {
  console.out << "enter username: @";
  std::string username(trimWhiteSpace(newcommand.readLine().value_or("")));
  TextWriter writer(console.palette);
  return analyzeAccount(client, clock, username, options, writer, console, store, analysis);
}

}  // namespace flockscope
