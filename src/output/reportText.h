// The text report of an account, as the menu's option 1 prints it.
#ifndef FLOCKSCOPE_OUTPUT_REPORT_TEXT_H_
#define FLOCKSCOPE_OUTPUT_REPORT_TEXT_H_

#include <ostream>
#include <string_view>

#include "analysis/report.h"
#include "base/terminalText.h"
#include "output/reportWriter.h"

namespace flockscope {

// The one line of the Devices section when there are posts but none of them
// names its client (the version 2 service stopped giving one in December
// 2022).
inline constexpr std::string_view kNoPostingClient = "no posting client given by the service";

// Every screen name is written as service text is (escapeServiceText): a
// name without control characters as it is.

// The first lines of an account's analysis: the echo of the name and the
// separator.
void printEcho(std::string_view username, const Palette& palette, std::ostream& out);

// The text report of `report`, from the word heading to the closing line.
void printReport(const Report& report, std::string_view username, const Palette& palette,
                 std::ostream& out);

// What a text report does with the bidirectional controls and zero-width
// characters of names and labels: kept as received (the menu's report), or
// written out visibly by escapeInvisibleText (the report of a batch).
enum class InvisibleText { kAsReceived, kShown };

// The echo before the fetch; then the report, or the line saying that the
// account has no tweets.
class TextWriter : public ReportWriter {
 public:
  explicit TextWriter(const Palette& palette, InvisibleText invisible = InvisibleText::kAsReceived)
      : palette_(palette), invisible_(invisible) {}
  void writeStart(std::string_view name, std::ostream& out) override;
  void writeReport(const Account& account, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure, std::ostream& out) override;

 private:
  // Writes what `print` writes to a stream on `out`, with the invisible
  // characters shown when the writer shows them.
  template <class Print>
  void writeShown(std::ostream& out, Print print) const;

  Palette palette_;
  InvisibleText invisible_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_REPORT_TEXT_H_
