// The activity section of the report: weekday and hour bar charts.
#ifndef FLOCKSCOPE_ANALYZE_DATES_H_
#define FLOCKSCOPE_ANALYZE_DATES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/countTable.h"
#include "base/terminalText.h"
#include "model/tweet.h"

namespace flockscope {

// The weekday labels of `days`, Monday first, as the chart and the JSON list
// them.
inline constexpr std::array<std::string_view, 7> week = {"Mon", "Tue", "Wed", "Thu",
                                                         "Fri", "Sat", "Sun"};
// The hour labels of `hours`, "00" to "23".
inline constexpr std::array<std::string_view, 24> kHourLabels = {
    "00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11",
    "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"};

struct Extremes {
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
};

// The first blank-separated field of a created_at, the weekday's key of
// analyzeDays.
std::string_view dayField(std::string_view created_at);
// The part before ":" of the fourth field of a created_at, the hour's key of
// analyzeHours; nullopt when it has fewer than four fields.
std::optional<std::string_view> hourField(std::string_view created_at);

// Counts tweets by the first blank-separated field of created_at.
CountTable analyzeDays(const std::vector<Tweet>& tweets);
// Counts tweets by the part before ":" of the fourth field of created_at;
// a created_at with fewer than four fields is left out.
CountTable analyzeHours(const std::vector<Tweet>& tweets);

// Both charts with their headings.
void printDates(const CountTable& days, const CountTable& hours, const Palette& palette,
                std::ostream& out);
// Seven lines, Monday first.
void printDays(const CountTable& days, const Palette& palette, std::ostream& out);
// 24 lines, "00" to "23".
void printHours(const CountTable& hours, const Palette& palette, std::ostream& out);

// The smallest and largest count among the keys of `m` ({0, 0} when empty).
Extremes getHigherValueOfMap(const CountTable& m);

// The bar of one chart line, from its colour codes to the line end: up to 40
// glyphs scaled to `highest`, at least one for a non-zero count; cyan and
// "\tlowest" when n is the lowest, red and "\thighest" when it is the
// highest. A count of 0 gets neither colour, glyph nor mark.
void printBar(std::int64_t n, std::int64_t lowest, std::int64_t highest, const Palette& palette,
              std::ostream& out);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_DATES_H_
