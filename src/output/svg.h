// The report's charts as inline SVG: a linear scale with round ticks and
// four kinds of chart (ranked horizontal bars, stacked columns over time, a
// weekday-by-hour heat map, simple columns). Every chart is one <svg> with
// role="img", an aria-label and a <title> (both its escaped title), a
// viewBox and width="100%", so that it shrinks to the page and is never
// clipped; colours come from CSS classes (chartStyle()), so that the page's
// light, dark and print styles apply. Every text in a chart is escaped.
//
// Sizes: each chart holds its title twice (escaped, up to 6 bytes a
// character), a constant frame of under 2 kB, and then a bounded part per
// row or column drawn; labels are cut to kMaxLabelCodePoints, so that with
// L = kMaxLabelCodePoints no label takes more than 6 × L bytes.
#ifndef FLOCKSCOPE_OUTPUT_SVG_H_
#define FLOCKSCOPE_OUTPUT_SVG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope::svg {

// Counts above this are drawn as this (no arithmetic on them overflows).
inline constexpr std::int64_t kMaxCount = 1'000'000'000'000'000;

// A scale from 0 to `top` for counts up to a maximum: `step` is 1, 2 or 5
// times a power of ten (at least 1), `top` the least multiple of `step` not
// below the maximum, `ticks` 0, step, …, top. A maximum of 0 (or below)
// gives top 1, ticks {0, 1}; one above kMaxCount counts as kMaxCount.
struct Scale {
  std::int64_t top = 1;
  std::int64_t step = 1;
  std::vector<std::int64_t> ticks;
  // `value` (clamped to 0..top) as a length out of `length`.
  double map(std::int64_t value, double length) const;
};
// About `targetTicks` intervals (at least 1).
Scale niceScale(std::int64_t maximum, int targetTicks = 5);

// Labels longer than this many code points are cut and end in "…".
inline constexpr std::size_t kMaxLabelCodePoints = 32;

struct Bar {
  std::string label;
  std::int64_t value = 0;
};

// Horizontal bars, one row per entry in the order given (a ranking), each
// with its label on the left and its value at the end of the bar. Only the
// first kMaxRankedRows rows are drawn. Size: at most 260 + 12 × L bytes
// per row drawn, so under 70 kB; 100 rows of short tags take about 22 kB.
inline constexpr std::size_t kMaxRankedRows = 100;
std::string rankedBars(std::string_view title, const std::vector<Bar>& rows);

// Columns of stacked segments: one column per entry (e.g. a month), the
// segments one per series (e.g. the kinds of post), bottom up in the order
// of `series` and coloured by the classes "s0", "s1", … (series beyond
// kMaxSeries are left out). The chart keeps its width for any number of
// columns: the columns narrow and only every k-th label is shown, k chosen
// so that labels never overlap. Only the last kMaxColumns columns are
// drawn. Size: at most 120 + 12 × L + (100 + 6 × L) × series bytes per
// column (2.3 kB with six long, hostile names); 240 months of four kinds
// take about 85 kB, kMaxColumns of them about 420 kB.
inline constexpr std::size_t kMaxSeries = 6;
inline constexpr std::size_t kMaxColumns = 1200;
struct StackedColumn {
  std::string label;
  std::vector<std::int64_t> values;  // one per series; missing ones count 0
};
std::string stackedColumns(std::string_view title, const std::vector<std::string>& series,
                           const std::vector<StackedColumn>& columns);

// Simple columns (e.g. posts per weekday or per hour), every label shown
// when they fit, else every k-th. Only the first kMaxColumns are drawn.
// Size: as stackedColumns with one series; 24 hours take about 5 kB.
std::string columns(std::string_view title, const std::vector<Bar>& bars);

// A 7 × 24 heat map: rows Monday to Sunday, columns the hours 0 to 23,
// each cell shaded by its count in six steps (class "h0" for none, "h1" to
// "h5" by its share of the largest count) with its count in a tooltip.
// Size: fixed, under 24 kB (about 18 kB with five-digit counts).
using WeekHours = std::array<std::array<std::int64_t, 24>, 7>;  // [Monday = 0][hour]
std::string heatMap(std::string_view title, const WeekHours& counts);

// The CSS that colours the charts' classes, light, dark and print.
std::string_view chartStyle();

}  // namespace flockscope::svg

#endif  // FLOCKSCOPE_OUTPUT_SVG_H_
