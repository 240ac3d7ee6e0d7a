#include "analyzeSource.h"

#include <string_view>

#include "terminalText.h"

namespace flockscope {

CountTable analyzeSource(const std::vector<Tweet>& tweets) {
  CountTable sources;
  for (const Tweet& tweet : tweets) {
    std::string_view source = tweet.source;
    std::size_t open = source.find('>');
    std::string_view name;
    if (open != std::string_view::npos) {
      name = source.substr(open + 1);
      name = name.substr(0, name.find_first_of("<>"));
    }
    addOccurrence(sources, name);
  }
  return sources;
}

void printSources(const CountTable& sources, const Palette& palette, std::ostream& out) {
  for (const auto& [name, count] : sources) {
    out << palette.green;
    writeServiceText(out, name);
    out << ": " << palette.reset << count << "tw\t\n";
  }
}

}  // namespace flockscope
