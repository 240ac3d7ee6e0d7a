// Writing a run's output: one writer per output format, and the one
// sequence in which an account's lines are written in every mode (which
// RunOutput follows).
#ifndef FLOCKSCOPE_OUTPUT_REPORT_WRITER_H_
#define FLOCKSCOPE_OUTPUT_REPORT_WRITER_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/activity.h"
#include "analysis/postAnalysis.h"
#include "base/failure.h"
#include "base/settings.h"
#include "base/terminalText.h"
#include "model/account.h"
#include "model/tweet.h"

namespace flockscope {

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // What stands before a run's first account, once (nothing by default).
  virtual void writeRunStart(std::ostream& /*out*/) {}
  // What stands after a run's last account, once (nothing by default).
  virtual void writeRunEnd(std::ostream& /*out*/) {}
  // What stands before an account's fetch.
  virtual void writeStart(std::string_view name, std::ostream& out) = 0;
  // Whether writeReport() shows the analysis' activity; when not, only its
  // report is computed.
  virtual bool wantsActivity() const { return false; }
  // The report of `account` from its analysis; `analysis.report.tweets` is
  // 0 for an account without statuses. `failure` ended its fetch, if one did.
  virtual void writeReport(const Account& account, const AccountAnalysis& analysis,
                           const std::optional<Failure>& failure, std::ostream& out) = 0;
};

// The writer of `format`, in the colours of `palette`, for a run of the
// accounts `names`.
std::unique_ptr<ReportWriter> makeReportWriter(Format format, const Palette& palette,
                                               const std::vector<std::string>& names);

// The start of an account's output, flushed so that it is on screen while
// its pages are fetched. A failure when standard output cannot be written.
std::optional<Failure> writeAccountStart(ReportWriter& writer, std::string_view name,
                                         const Console& console);

// The end of an account's output: the "error: " line of `failure` on
// `console.err`, then the report of `tweets` (given newest first, an
// account of X, or with settings.network_links of the network its name's
// form says, with that network's links), analysed in one pass by
// `settings`, on `console.out`, flushed. When the report
// cannot be computed for want of memory, the line "error: out of memory" stands in its place. A
// failure when standard output cannot be written.
std::optional<Failure> writeAccountEnd(ReportWriter& writer, std::string_view name,
                                       const std::vector<Tweet>& tweets,
                                       const std::optional<Failure>& failure,
                                       const Console& console,
                                       const AnalysisSettings& settings = {});

// Whether the writer of `format` shows the activity (wantsActivity): what an
// analysis made before its writer must count.
bool formatShowsActivity(Format format);

// The account `name` of a run by `settings`: X's, or with
// settings.network_links that of the network its name's form says.
Account accountOfName(std::string_view name, const AnalysisSettings& settings);

// The links of the account `name`'s network in a run by `settings`.
const PostLinks& linksOfName(std::string_view name, const AnalysisSettings& settings);

// writeAccountEnd of an analysis made already, which is finished here: its
// report when it can be finished, else the line "error: out of memory".
std::optional<Failure> writeAnalysisEnd(ReportWriter& writer, std::string_view name,
                                        PostAnalysis&& analysis,
                                        const std::optional<Failure>& failure,
                                        const Console& console,
                                        const AnalysisSettings& settings = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_REPORT_WRITER_H_
