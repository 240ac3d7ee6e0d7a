// The "count - key," listing of the word and hashtag sections.
#ifndef FLOCKSCOPE_PRINT_SORTED_MAP_STRING_INT_H_
#define FLOCKSCOPE_PRINT_SORTED_MAP_STRING_INT_H_

#include <cstdint>
#include <ostream>

#include "base/countTable.h"

namespace flockscope {

// Prints "<count> - <key>,\n" for every entry counted more than `threshold`
// times, highest count first; keys of equal count in ascending byte order.
void printSortedMapStringInt(const CountTable& m, std::int64_t threshold, std::ostream& out);

}  // namespace flockscope

#endif  // FLOCKSCOPE_PRINT_SORTED_MAP_STRING_INT_H_
