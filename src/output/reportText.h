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

// The echo before the fetch; then the report, or the line saying that the
// account has no tweets.
class TextWriter : public ReportWriter {
 public:
  explicit TextWriter(const Palette& palette) : palette_(palette) {}
  void writeStart(std::string_view name, std::ostream& out) override;
  void writeReport(const Account& account, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure, std::ostream& out) override;

 private:
  Palette palette_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_REPORT_TEXT_H_
