// CountTable: how often each text key was seen.
#ifndef FLOCKSCOPE_BASE_COUNT_TABLE_H_
#define FLOCKSCOPE_BASE_COUNT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace flockscope {

// Hashes text of any string type alike, so that a table is searched with a
// std::string_view without building a std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// A hash map from text to a count of at least 1. Its iteration order is not
// defined; report lines that follow it must not be tested for one order.
using CountTable = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

// Counts one more occurrence of `key`.
inline void addOccurrence(CountTable& table, std::string_view key) {
  auto it = table.find(key);
  if (it != table.end()) {
    ++it->second;
  } else {
    table.emplace(key, 1);
  }
}

// The count stored for `key`, 0 when the key was never added.
inline std::int64_t countOf(const CountTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

// What a hash table of text keys holds in memory, roughly: a node for each
// entry (a key longer than a short string's own room not counted) and its
// buckets.
template <class Table>
std::size_t tableBytes(const Table& table) {
  return table.size() * (sizeof(typename Table::value_type) + 2 * sizeof(void*)) +
         table.bucket_count() * sizeof(void*);
}

// One listed entry of a table.
struct CountRow {
  std::string_view key;  // points into the table
  std::int64_t count;
};

// The entries of `table` counted more than `threshold` times, highest count
// first, keys of one count in ascending byte order.
std::vector<CountRow> rowsAbove(const CountTable& table, std::int64_t threshold);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_COUNT_TABLE_H_
