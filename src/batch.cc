#include "batch.h"

#include <new>
#include <string>
#include <vector>

#include "exitStatus.h"
#include "getUserTweets.h"
#include "progressLine.h"
#include "readConfigTokensAndConnect.h"
#include "reportWriter.h"

namespace flockscope {
namespace {

// Writes each finished account as a one-account run would, with a progress
// line counting the accounts done and those waiting for a rate limit.
class BatchObserver : public FetchObserver {
 public:
  BatchObserver(const std::vector<std::string>& names, const ReportWriter& writer,
                const Console& console)
      : names_(names), writer_(writer), console_(console), line_(console.err, console.progress) {}

  bool countsDown() const override { return line_.enabled(); }

  void waiting(std::size_t index, std::int64_t until) override {
    line_.erase();
    printRateLimitWait(names_[index], until, console_.err);
  }

  void progress(const FetchProgress& progress) override {
    if (!line_.enabled()) return;
    std::string text = "fetching " + std::to_string(progress.accounts) +
                       " accounts: " + std::to_string(progress.done) + " done";
    if (progress.waiting != 0) {
      text += ", " + std::to_string(progress.waiting) + " waiting for the rate limit (" +
              std::to_string(std::max<std::int64_t>(0, progress.soonest_retry - progress.now)) +
              " s)";
    }
    // Erases what is left of a longer line before.
    line_.show(text + "\u2026\033[K");
  }

  std::optional<Failure> finished(std::size_t index, FetchedTimeline fetched) override {
    line_.erase();
    failed_ = failed_ || fetched.failure.has_value();
    const std::string& name = names_[index];
    if (std::optional<Failure> failure = writeAccountStart(writer_, name, console_)) {
      return failure;
    }
    return writeAccountEnd(writer_, name, fetched.tweets, fetched.failure, console_);
  }

  bool failed() const { return failed_; }

 private:
  const std::vector<std::string>& names_;
  const ReportWriter& writer_;
  const Console& console_;
  ProgressLine line_;
  bool failed_ = false;
};

}  // namespace

int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport,
             Clock& clock) {
  Result<Config> config = readCompleteConfig(line.settings.config, line.settings.api);
  if (!config) {
    printError(console.err, config.failure());
    return kExitFailure;
  }
  std::vector<std::string> names;
  for (const std::string& argument : line.names) names.push_back(screenNameOf(argument));
  std::unique_ptr<ReportWriter> writer = makeReportWriter(line.settings.format, console.palette);
  BatchObserver observer(names, *writer, console);
  std::optional<Failure> failure;
  try {
    std::unique_ptr<PageClient> client =
        connectForAccounts(line.settings.api, *config, std::move(transport), clock, names);
    failure = getTweets(*client, clock, names, line.settings.fetch, observer);
  } catch (const std::bad_alloc&) {
    // Out of memory outside any one account's page or report, which each
    // fail alone: the batch ends, what it held freed on the way here.
    failure = Failure{Failure::Kind::kSystem, "out of memory"};
  }
  if (failure) {
    printError(console.err, *failure);
    return kExitFailure;
  }
  return observer.failed() ? kExitFailure : kExitSuccess;
}

}  // namespace flockscope
