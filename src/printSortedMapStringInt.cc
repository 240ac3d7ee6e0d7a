#include "printSortedMapStringInt.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "terminalText.h"

namespace flockscope {

void printSortedMapStringInt(const CountTable& m, std::int64_t threshold, std::ostream& out) {
  std::vector<std::pair<std::int64_t, const std::string*>> rows;
  for (const auto& [key, count] : m) {
    if (count > threshold) rows.emplace_back(count, &key);
  }
  // Stable, so keys of one count keep the table's order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, key] : rows) {
    out << count << " - ";
    writeServiceText(out, *key);
    out << ",\n";
  }
}

}  // namespace flockscope
