/*
 * Collects rows in the map's undefined order, then sorts them; keys are unique within a table, so
 * count and key give one repeatable order.
 */
#include "base/countTable.h"

#include <algorithm>

namespace flockscope {

std::vector<CountRow> rowsAbove(const CountTable& table, std::int64_t threshold) {
  std::vector<CountRow> rows;
  for (const auto& [key, count] : table) {
    if (count > threshold) rows.push_back({key, count});
  }
  std::sort(rows.begin(), rows.end(), [](const CountRow& a, const CountRow& b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
  });
  return rows;
}

}  // namespace flockscope
