// CountTable: how often each text key was seen.
#ifndef FLOCKSCOPE_COUNT_TABLE_H_
#define FLOCKSCOPE_COUNT_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace flockscope {

// A hash map from text to a count of at least 1. Its iteration order is not
// defined; report lines that follow it must not be tested for one order.
using CountTable = std::unordered_map<std::string, std::int64_t>;

// The count stored for `key`, 0 when the key was never added.
inline std::int64_t countOf(const CountTable& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_COUNT_TABLE_H_
