/*
 * Streams the rows of a count table above a threshold, passing each key through writeServiceText
 * before printing.
 */
#include "printSortedMapStringInt.h"

#include "base/terminalText.h"

namespace flockscope {

void printSortedMapStringInt(const CountTable& m, std::int64_t threshold, std::ostream& out) {
  for (const CountRow& row : rowsAbove(m, threshold)) {
    out << row.count << " - ";
    writeServiceText(out, row.key);
    out << ",\n";
  }
}

}  // namespace flockscope
