/*
 * Keeps a run's output in order: the run's start once, then a start and an end for each name, then
 * the run's end. A caller may give an account's start before fetching or go straight to a write
 * method, which then gives it; each write method uses up one name by moving `next_` on. Results of
 * writing pass through wrote(), whose flag makes finish() write nothing after a failure.
 */
#include "output/runOutput.h"

#include <utility>

namespace flockscope {

// Members are initialised in declaration order, which matters here: `owned_` comes before
// `writer_`, which refers to it, and before `names_`, which empties `names` by moving it.
RunOutput::RunOutput(Format format, const Console& console, std::vector<std::string> names,
                     AnalysisSettings settings)
    : owned_(makeReportWriter(format, console.palette, names)),
      writer_(*owned_),
      console_(console),
      names_(std::move(names)),
      settings_(std::move(settings)) {}

RunOutput::RunOutput(ReportWriter& writer, const Console& console, std::vector<std::string> names,
                     AnalysisSettings settings)
    : writer_(writer),
      console_(console),
      names_(std::move(names)),
      settings_(std::move(settings)) {}

// Called for each account and again by finish(); the flag lets only the first call write.
void RunOutput::startRun() {
  if (run_started_) return;
  run_started_ = true;
  writer_.writeRunStart(console_.out);
}

// The flag is never cleared, so a later successful write does not hide an earlier failure.
std::optional<Failure> RunOutput::wrote(std::optional<Failure> failure) {
  if (failure) failed_ = true;
  return failure;
}

// Once every name is used up, names_.at() throws std::out_of_range.
std::optional<Failure> RunOutput::startAccount() {
  startRun();
  account_started_ = true;
  return wrote(writeAccountStart(writer_, names_.at(next_), console_));
}

std::optional<Failure> RunOutput::writeAccount(const std::vector<Tweet>& tweets,
                                               const std::optional<Failure>& failure) {
  // When the start fails, `next_` stays, so written() does not count this account.
  if (!account_started_) {
    if (std::optional<Failure> start = startAccount()) return start;
  }
  account_started_ = false;
  // `next_` moves before the write: with `next_` at 1 this takes names_[1] and leaves 2, whether
  // or not the write succeeds.
  const std::string& name = names_.at(next_++);
  return wrote(writeAccountEnd(writer_, name, tweets, failure, console_, settings_));
}

PostAnalysis RunOutput::analysisFor(std::string_view name, Format format,
                                    const AnalysisSettings& settings,
                                    std::shared_ptr<TextDictionary> dictionary) {
  return PostAnalysis(name, settings, formatShowsActivity(format), linksOfName(name, settings),
                      std::move(dictionary));
}

std::optional<Failure> RunOutput::writeAnalysis(PostAnalysis&& analysis,
                                                const std::optional<Failure>& failure) {
  if (!account_started_) {
    if (std::optional<Failure> start = startAccount()) return start;
  }
  account_started_ = false;
  const std::string& name = names_.at(next_++);
  return wrote(writeAnalysisEnd(writer_, name, std::move(analysis), failure, console_, settings_));
}

std::optional<Failure> RunOutput::writeOutOfMemory(const std::optional<Failure>& failure) {
  if (!account_started_) {
    if (std::optional<Failure> start = startAccount()) return start;
  }
  account_started_ = false;
  // The name is not needed, but it must be used up, or the next account would be written under it
  // and finish() would find the run incomplete.
  ++next_;
  if (failure) printError(console_.err, *failure);
  printError(console_.err, outOfMemory());
  return wrote(flushOutput(console_.out, console_.out_name));
}

std::optional<Failure> RunOutput::finish() {
  if (failed_) return std::nullopt;
  startRun();
  writer_.writeRunEnd(console_.out);
  // The flush comes before `complete`, which must not run while the output could still fail.
  if (std::optional<Failure> failure = wrote(flushOutput(console_.out, console_.out_name))) {
    return failure;
  }
  // Only a run that wrote every account has its whole output.
  if (next_ == names_.size() && console_.complete) return wrote(console_.complete());
  return std::nullopt;
}

}  // namespace flockscope
