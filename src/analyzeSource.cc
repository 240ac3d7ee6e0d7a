/*
 * Reads a client name out of each tweet's source, counts the names in a table and prints it.
 * clientName keeps "no client" (nullopt) apart from "empty name": only the first is left
 * uncounted, and noPostHasClient relies on that.
 */
#include "analyzeSource.h"

#include <string_view>

#include "base/terminalText.h"

namespace flockscope {

std::optional<std::string_view> clientName(const Tweet& tweet) {
  std::string_view source = tweet.source;
  std::string_view name;
  switch (tweet.source_form) {
    case SourceForm::kAbsent:
      return std::nullopt;
    case SourceForm::kName:
      name = source;
      break;
    case SourceForm::kAnchor:
      // Without a ">" the name stays empty but is still returned. `<a href="x">Web</a>` leaves
      // `Web</a>` after the first ">", which the next cut shortens to `Web`.
      if (std::size_t open = source.find('>'); open != std::string_view::npos) {
        name = source.substr(open + 1);
        name = name.substr(0, name.find_first_of("<>"));
      }
      break;
  }
  return name;
}

CountTable analyzeSource(const std::vector<Tweet>& tweets) {
  CountTable sources;
  for (const Tweet& tweet : tweets) {
    if (std::optional<std::string_view> name = clientName(tweet)) addOccurrence(sources, *name);
  }
  return sources;
}

bool noPostHasClient(std::int64_t tweets, const CountTable& sources) {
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
