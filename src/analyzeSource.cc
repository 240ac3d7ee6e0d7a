/*
 * Counts posts by client name, taken from the source as its form requires, and prints one line for
 * each name.
 */
#include "analyzeSource.h"

#include <string_view>

#include "base/terminalText.h"

namespace flockscope {

CountTable analyzeSource(const std::vector<Tweet>& tweets) {
  CountTable sources;
  for (const Tweet& tweet : tweets) {
    std::string_view source = tweet.source;
    std::string_view name;
    switch (tweet.source_form) {
      case SourceForm::kAbsent:
        // Moves on to the next post, so one without a source adds nothing to the table.
        continue;
      case SourceForm::kName:
        name = source;
        break;
      case SourceForm::kAnchor:
        // The name runs from the first '>' to the next angle bracket; without a '>' it stays
        // empty.
        if (std::size_t open = source.find('>'); open != std::string_view::npos) {
          name = source.substr(open + 1);
          name = name.substr(0, name.find_first_of("<>"));
        }
        break;
    }
    addOccurrence(sources, name);
  }
  return sources;
}

bool noPostHasClient(std::int64_t tweets, const CountTable& sources) {
  // Zero posts also leave the table empty, hence the first test.
  return tweets > 0 && sources.empty();
}

void printSources(const CountTable& sources, const Palette& palette, std::ostream& out) {
  for (const auto& [name, count] : sources) {
    out << palette.green;
    writeServiceText(out, name);
    out << ": " << palette.reset << count << "tw\t\n";
  }
}

}  // namespace flockscope
