#include "output/reportText.h"

#include <sstream>

#include "analyzeDates.h"
#include "analyzeSource.h"
#include "printSortedMapStringInt.h"

namespace flockscope {
namespace {

// "@" and the screen name, which may come from a file or be typed: control
// characters in it are written out visibly, as in service text.
void writeName(std::ostream& out, std::string_view name) {
  out << '@';
  writeServiceText(out, name);
}

}  // namespace

void printEcho(std::string_view username, const Palette& palette, std::ostream& out) {
  out << "user selected: " << palette.cyan;
  writeName(out, username);
  out << '\n';
  out << palette.reset;
  out << "-----------------------\n";
}

void printReport(const Report& report, std::string_view username, const Palette& palette,
                 std::ostream& out) {
  out << "Word frequency (more than " << kWordThreshold << " times):\n";
  // The number of distinct words, whatever their counts; the threshold applies only to the table
  // under it.
  out << report.words.size() << '\n';
  printSortedMapStringInt(report.words, kWordThreshold, out);
  out << " \n";
  out << "Hashtags used (more than " << kHashtagThreshold << " times): \n";
  printSortedMapStringInt(report.hashtags, kHashtagThreshold, out);
  out << '\n';
  printDates(report.days, report.hours, palette, out);
  out << '\n';
  out << "Devices:\n";
  if (noPostHasClient(report.tweets, report.sources)) {
    out << kNoPostingClient << '\n';
  } else {
    printSources(report.sources, palette, out);
  }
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
  out << "User ";
  writeName(out, username);
  out << " analysis finished\n";
}

// The report's own words and colour sequences hold no invisible
// character: those written out come from names, labels and dates, so the
// whole text is escaped at once.
template <class Print>
void TextWriter::writeShown(std::ostream& out, Print print) const {
  if (invisible_ == InvisibleText::kAsReceived) {
    print(out);
    return;
  }
  std::ostringstream text;
  print(text);
  out << escapeInvisibleText(text.view());
}

void TextWriter::writeStart(std::string_view name, std::ostream& out) {
  writeShown(out, [&](std::ostream& to) { printEcho(name, palette_, to); });
}

void TextWriter::writeReport(const Account& account, const AccountAnalysis& analysis,
                             const std::optional<Failure>&, std::ostream& out) {
  const Report& report = analysis.report;
  const std::string& name = account.name;
  writeShown(out, [&](std::ostream& to) {
    if (report.tweets == 0) {
      to << "User ";
      writeName(to, name);
      to << " does not have tweets\n";
    } else {
      printReport(report, name, palette_, to);
    }
  });
}

}  // namespace flockscope
