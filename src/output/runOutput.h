// The one owner of a run's output on standard output, in every mode: the
// writer of the run's format, the run's start and end around its accounts,
// and each account's output, in the order of the run's names.
#ifndef FLOCKSCOPE_OUTPUT_RUN_OUTPUT_H_
#define FLOCKSCOPE_OUTPUT_RUN_OUTPUT_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/activity.h"
#include "analysis/postAnalysis.h"
#include "base/failure.h"
#include "base/settings.h"
#include "base/terminalText.h"
#include "model/tweet.h"
#include "output/reportWriter.h"

namespace flockscope {

class RunOutput {
 public:
  // The output of the accounts `names`, in that order, analysed by
  // `settings` and written by the writer of `format` in the colours of
  // `console.palette`.
  RunOutput(Format format, const Console& console, std::vector<std::string> names,
            AnalysisSettings settings = {});
  // As above, written by `writer`, which outlives the output.
  RunOutput(ReportWriter& writer, const Console& console, std::vector<std::string> names,
            AnalysisSettings settings = {});
  RunOutput(const RunOutput&) = delete;
  RunOutput& operator=(const RunOutput&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  // The accounts written so far; the next one is names()[written()].
  std::size_t written() const { return next_; }

  // The start of the next account's output (the run's start before the
  // first one), flushed so that it is on screen while its pages are
  // fetched. A failure when standard output cannot be written.
  std::optional<Failure> startAccount();
  // The next account's output: its start unless startAccount() gave it,
  // the "error: " line of `failure` on `console.err`, then the report of
  // `tweets` (given newest first) on `console.out`, flushed (see
  // writeAccountEnd); then the account after it is next. A failure when
  // standard output cannot be written.
  std::optional<Failure> writeAccount(const std::vector<Tweet>& tweets,
                                      const std::optional<Failure>& failure);
  // The analysis of the account `name` that writeAnalysis() reports, by the
  // run's settings, counting what the run's format shows; its content words
  // kept in `dictionary`, which the run's analyses may share.
  static PostAnalysis analysisFor(std::string_view name, Format format,
                                  const AnalysisSettings& settings,
                                  std::shared_ptr<TextDictionary> dictionary = nullptr);
  // writeAccount() of the posts `analysis` counted (made by analysisFor),
  // finished here.
  std::optional<Failure> writeAnalysis(PostAnalysis&& analysis,
                                       const std::optional<Failure>& failure);
  // The next account's output when its analysis ran out of memory: as
  // writeAnalysis(), with the line "error: out of memory" in place of the
  // report.
  std::optional<Failure> writeOutOfMemory(const std::optional<Failure>& failure);
  // The run's end (its start first when no account was written), flushed;
  // whatever ended the run, but nothing once standard output failed. Then,
  // when every account was written, `console.complete` (if set). A failure
  // when standard output cannot be written, or the one of complete.
  std::optional<Failure> finish();

 private:
  void startRun();
  // `failure` of a write, kept: nothing more is written after it.
  std::optional<Failure> wrote(std::optional<Failure> failure);

  std::unique_ptr<ReportWriter> owned_;  // the writer of a format, when the output made it
  ReportWriter& writer_;
  const Console& console_;
  std::vector<std::string> names_;
  AnalysisSettings settings_;
  std::size_t next_ = 0;
  bool run_started_ = false;
  bool account_started_ = false;  // the start of names_[next_] is written
  bool failed_ = false;           // standard output could not be written
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_RUN_OUTPUT_H_
