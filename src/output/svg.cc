// The report's charts as inline SVG.
#include "output/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "output/html.h"

namespace flockscope::svg {
namespace {

// Every chart is drawn in a viewBox this wide; the page scales it to fit.
constexpr double kWidth = 720;
// Average advance of a character at the label size, for spacing labels.
constexpr double kCharWidth = 6.2;

// Each name has a fill rule in chartStyle(); a larger kMaxSeries needs another name here and
// another rule there.
constexpr std::string_view kSeriesClasses[kMaxSeries] = {"s0", "s1", "s2", "s3", "s4", "s5"};
// The row order of the heat map: day 0 of the counts is Monday.
constexpr std::string_view kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// `value` with at most two decimals, without trailing zeros.
void appendNumber(std::string& out, double value) {
  // Keeps "nan" and "inf" out of the attributes, where they are not numbers.
  if (!std::isfinite(value)) value = 0;
  value = std::round(value * 100) / 100;
  if (value == 0) value = 0;  // no "-0"
  char buffer[32];
  // std::to_chars ignores the locale, so the decimal separator is a point, as SVG requires.
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) return;
  // Two fixed decimals guarantee a point, at which the stripping of zeros stops: 720 goes from
  // "720.00" to "720." to "720", and 12.5 from "12.50" to "12.5". Without the point, 720 would
  // lose its own zero.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  while (text.back() == '0') text.remove_suffix(1);
  if (text.back() == '.') text.remove_suffix(1);
  out += text;
}

void appendInteger(std::string& out, std::int64_t value) { out += std::to_string(value); }

// A label as shown: cut to kMaxLabelCodePoints, escaped.
void appendLabel(std::string& out, std::string_view label) {
  // Cutting comes before escaping, so that the cut cannot fall inside an entity such as &amp;.
  html::appendText(out, html::shortened(label, kMaxLabelCodePoints));
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): the two bytes C3 A9 of "é"
// count as 1. The label is measured as cut but not escaped, since an entity is drawn as one
// character.
std::size_t labelLength(std::string_view label) {
  std::size_t count = 0;
  for (char c : html::shortened(label, kMaxLabelCodePoints)) {
    if ((static_cast<unsigned char>(c) & 0xc0u) != 0x80u) ++count;
  }
  return count;
}

// <svg …> with its title as <title> and aria-label.
void openChart(std::string& out, std::string_view kind, std::string_view title, double height) {
  // The caller closes the element with </svg>. `kind` is written unescaped, so it must be a plain
  // class name; `title` may be any text, and is escaped separately for the attribute and for the
  // element.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart ";
  out += kind;
  out += "\" viewBox=\"0 0 ";
  appendNumber(out, kWidth);
  out += ' ';
  appendNumber(out, height);
  out += "\" width=\"100%\" role=\"img\" aria-label=\"";
  html::appendAttribute(out, title);
  out += "\"><title>";
  html::appendText(out, title);
  out += "</title>\n";
}

void appendRect(std::string& out, std::string_view cssClass, double x, double y, double width,
                double height) {
  out += "<rect class=\"";
  out += cssClass;
  out += "\" x=\"";
  appendNumber(out, x);
  out += "\" y=\"";
  appendNumber(out, y);
  out += "\" width=\"";
  appendNumber(out, width);
  out += "\" height=\"";
  appendNumber(out, height);
  out += "\"/>";
}

// <text class x y [text-anchor]>…</text>, the content the caller's markup.
void openText(std::string& out, std::string_view cssClass, double x, double y,
              std::string_view anchor) {
  out += "<text class=\"";
  out += cssClass;
  out += "\" x=\"";
  appendNumber(out, x);
  out += "\" y=\"";
  appendNumber(out, y);
  out += '"';
  // Without the attribute SVG starts the text at x, which the legends and the values beside bars
  // rely on.
  if (!anchor.empty()) {
    out += " text-anchor=\"";
    out += anchor;
    out += '"';
  }
  out += '>';
}

void appendGridLine(std::string& out, double x1, double x2, double y) {
  out += "<line class=\"grid\" x1=\"";
  appendNumber(out, x1);
  out += "\" x2=\"";
  appendNumber(out, x2);
  out += "\" y1=\"";
  appendNumber(out, y);
  out += "\" y2=\"";
  appendNumber(out, y);
  out += "\"/>";
}

// Every count passes through here before it is summed or drawn: a negative one becomes 0, and a
// large one stops at kMaxCount.
std::int64_t nonNegative(std::int64_t value) {
  return std::clamp<std::int64_t>(value, 0, kMaxCount);
}

// The columns of stackedColumns and columns: the layout is the same, one
// series and no legend for the simple kind.
struct ColumnLayout {
  // In viewBox units the plot runs from x 56 to 712 and from y 10 down to 230; axis labels and the
  // legend go below it.
  static constexpr double kLeft = 56, kRight = 8, kTop = 10, kPlotHeight = 220;
  static constexpr double kAxisLabels = 22, kLegendRow = 22;
};

// What every column of one chart is drawn by.
struct ColumnFrame {
  // A reference: the caller's vector must live as long as the frame.
  const std::vector<std::string>& series;
  std::size_t seriesCount;  // the series drawn
  Scale scale;
  double base;        // the y of the value 0
  double slot;        // the width each column takes
  double barWidth;    // the width of its bar
  std::size_t every;  // every k-th column is labelled

  // A column may hold fewer values than there are series; the absent ones count as 0.
  std::int64_t value(const StackedColumn& column, std::size_t s) const {
    return s < column.values.size() ? nonNegative(column.values[s]) : std::int64_t{0};
  }
  // Sums only the series drawn, so that the number in the title matches the segments even when the
  // column holds more values.
  std::int64_t total(const StackedColumn& column) const {
    std::int64_t sum = 0;
    for (std::size_t s = 0; s < seriesCount; ++s) sum += value(column, s);
    return sum;
  }
};

// The value axis: a grid line and a label per tick; "no data" without columns.
void appendValueAxis(std::string& out, const ColumnFrame& frame, std::size_t count) {
  using L = ColumnLayout;
  for (std::int64_t tick : frame.scale.ticks) {
    // SVG's y grows downwards, so heights are subtracted from the base: with a top of 10, tick 5
    // maps to 110 and lies at 230 - 110 = 120.
    const double y = frame.base - frame.scale.map(tick, L::kPlotHeight);
    appendGridLine(out, L::kLeft, kWidth - L::kRight, y);
    openText(out, "tick", L::kLeft - 6, y + 4, "end");
    appendInteger(out, tick);
    out += "</text>";
  }
  out += '\n';
  if (count == 0) {
    const double plotWidth = kWidth - L::kLeft - L::kRight;
    openText(out, "note", L::kLeft + plotWidth / 2, L::kTop + L::kPlotHeight / 2, "middle");
    out += "no data</text>\n";
  }
}

// The `i`-th column drawn: its title, its segments and, when its turn, its label.
void appendColumn(std::string& out, const ColumnFrame& frame, const StackedColumn& column,
                  std::size_t i) {
  using L = ColumnLayout;
  // The half slot centres the bar: ten columns have slots of 65.6, so the first centre is at 88.8
  // and the second at 154.4.
  const double center = L::kLeft + frame.slot * (static_cast<double>(i) + 0.5);
  out += "<g><title>";
  appendLabel(out, column.label);
  out += ": ";
  appendInteger(out, frame.total(column));
  // With several series the title also lists the parts, as in "Mon: 5 (a 3, b 2)"; zeros are
  // listed too.
  if (frame.seriesCount > 1) {
    for (std::size_t s = 0; s < frame.seriesCount; ++s) {
      out += s == 0 ? " (" : ", ";
      appendLabel(out, frame.series[s]);
      out += ' ';
      appendInteger(out, frame.value(column, s));
    }
    out += ')';
  }
  out += "</title>";
  // Segments bottom up; each ends where the running total maps to, so
  // that the column's top is exactly its total.
  std::int64_t below = 0;
  for (std::size_t s = 0; s < frame.seriesCount; ++s) {
    const std::int64_t v = frame.value(column, s);
    // An empty segment is skipped, but the class goes by `s`, so the series after it keep their
    // colours.
    if (v == 0) continue;
    // Both edges come from running totals, so neighbouring segments share the same edge without a
    // rounding gap. With a top of 10, values 3 and 2 give one segment from y 230 up to 164 and the
    // next from 164 up to 120.
    const double bottom = frame.base - frame.scale.map(below, L::kPlotHeight);
    const double top = frame.base - frame.scale.map(below + v, L::kPlotHeight);
    below += v;
    appendRect(out, kSeriesClasses[s], center - frame.barWidth / 2, top, frame.barWidth,
               bottom - top);
  }
  out += "</g>";
  // `i` counts the columns drawn, so the first of them is labelled wherever the drawn range starts
  // in the data. `every` is at least 1, which the remainder needs.
  if (i % frame.every == 0) {
    openText(out, "label", center, frame.base + 15, "middle");
    appendLabel(out, column.label);
    out += "</text>";
  }
  out += '\n';
}

// The axis line at 0 and, when asked for, the legend of the series.
void appendColumnsEnd(std::string& out, const ColumnFrame& frame, bool legend) {
  using L = ColumnLayout;
  out += "<line class=\"axis\" x1=\"";
  appendNumber(out, L::kLeft);
  out += "\" x2=\"";
  appendNumber(out, kWidth - L::kRight);
  out += "\" y1=\"";
  appendNumber(out, frame.base);
  out += "\" y2=\"";
  appendNumber(out, frame.base);
  out += "\"/>\n";
  if (legend) {
    double x = L::kLeft;
    const double y = frame.base + L::kAxisLabels + 4;
    for (std::size_t s = 0; s < frame.seriesCount; ++s) {
      appendRect(out, kSeriesClasses[s], x, y, 10, 10);
      openText(out, "legend", x + 14, y + 9, "");
      appendLabel(out, frame.series[s]);
      out += "</text>";
      // Moves past the swatch, the label and a gap of two characters: a label of five characters
      // takes 14 + 7 * 6.2 = 57.4.
      x += 14 + (static_cast<double>(labelLength(frame.series[s])) + 2) * kCharWidth;
    }
    out += '\n';
  }
}

// Draws the columns from index `first` to the end. `first` must not exceed the number of columns,
// or the unsigned count below would wrap. All columns are measured before anything is written,
// because the scale, the bar width and the label step depend on the whole set.
std::string drawColumns(std::string_view kind, std::string_view title,
                        const std::vector<std::string>& series,
                        const std::vector<StackedColumn>& allColumns, std::size_t first,
                        bool legend) {
  using L = ColumnLayout;
  // Only the series, their number and the base are final here; the scale, slot, bar width and
  // label step are filled in below, before the frame is used for drawing.
  ColumnFrame frame{series, std::min(series.size(), kMaxSeries), {}, L::kTop + L::kPlotHeight, 0, 0,
                    1};
  const std::size_t count = allColumns.size() - first;
  std::int64_t maximum = 0;
  std::size_t longestLabel = 1;
  for (std::size_t i = first; i < allColumns.size(); ++i) {
    maximum = std::max(maximum, frame.total(allColumns[i]));
    longestLabel = std::max(longestLabel, labelLength(allColumns[i].label));
  }
  frame.scale = niceScale(maximum);
  const double plotWidth = kWidth - L::kLeft - L::kRight;
  const double height = frame.base + L::kAxisLabels + (legend ? L::kLegendRow : 0) + 4;
  // Without columns the slot is the whole plot, which avoids a division by zero here and in the
  // label step.
  frame.slot = count == 0 ? plotWidth : plotWidth / static_cast<double>(count);
  // Bars take 80% of their slot, up to 48: ten columns would get 52.48 and are held at 48, while
  // 41 columns with slots of 16 get 12.8.
  frame.barWidth = std::min(frame.slot * 0.8, 48.0);
  // Every k-th label, so that labels keep a gap of two characters.
  const double labelWidth = (static_cast<double>(longestLabel) + 2) * kCharWidth;
  // Labels of ten characters need 12 * 6.2 = 74.4; with slots of 16 that is 4.65 slots, rounded up
  // to 5, so columns 0, 5, 10 and so on are labelled.
  frame.every = static_cast<std::size_t>(std::max(1.0, std::ceil(labelWidth / frame.slot)));

  std::string out;
  out.reserve(1024 + count * (120 + 40 * frame.seriesCount));
  openChart(out, kind, title, height);
  appendValueAxis(out, frame, count);
  for (std::size_t i = 0; i < count; ++i) appendColumn(out, frame, allColumns[first + i], i);
  appendColumnsEnd(out, frame, legend);
  out += "</svg>\n";
  return out;
}

}  // namespace

// Clamping keeps every result between 0 and `length`, so a value beyond the top is drawn at the
// top, not outside the plot. `top` must not be 0, since it is the divisor.
double Scale::map(std::int64_t value, double length) const {
  const std::int64_t clamped = std::clamp<std::int64_t>(value, 0, top);
  return static_cast<double>(clamped) / static_cast<double>(top) * length;
}

Scale niceScale(std::int64_t maximum, int targetTicks) {
  Scale scale;
  // Without positive counts only the ticks are set, and the step and top keep the defaults of
  // Scale; the axis still shows 0 and 1.
  if (maximum <= 0) {
    scale.ticks = {0, 1};
    return scale;
  }
  maximum = std::min(maximum, kMaxCount);
  // Guards the division below against a target of 0.
  targetTicks = std::max(targetTicks, 1);
  // The least step of 1, 2 or 5 times a power of ten that covers the
  // maximum in at most targetTicks intervals.
  const std::int64_t wanted = (maximum + targetTicks - 1) / targetTicks;
  // The candidates rise as 1, 2, 5, 10, 20, 50, so the first that reaches `wanted` is the least.
  // For a maximum of 37 and a target of 5, `wanted` is 8; 1, 2 and 5 are too small, and the step
  // becomes 10.
  std::int64_t power = 1;
  std::int64_t step = 1;
  for (;;) {
    if (power >= wanted) {
      step = power;
      break;
    }
    if (2 * power >= wanted) {
      step = 2 * power;
      break;
    }
    if (5 * power >= wanted) {
      step = 5 * power;
      break;
    }
    power *= 10;
  }
  scale.step = step;
  // Rounds the maximum up to a multiple of the step, so that the tallest column fits and the last
  // tick falls exactly on the top: 37 with step 10 gives 40, and 40 stays 40.
  scale.top = (maximum + step - 1) / step * step;
  for (std::int64_t tick = 0; tick <= scale.top; tick += step) scale.ticks.push_back(tick);
  return scale;
}

std::string rankedBars(std::string_view title, const std::vector<Bar>& rows) {
  constexpr double kRowHeight = 22, kBarHeight = 14, kTop = 6;
  constexpr double kLabelRight = 212, kPlotLeft = 218, kValueRoom = 64;
  // Rows are drawn in the order given, without sorting; those past kMaxRankedRows are left out and
  // do not count towards the maximum.
  const std::size_t count = std::min(rows.size(), kMaxRankedRows);
  std::int64_t maximum = 0;
  for (std::size_t i = 0; i < count; ++i) maximum = std::max(maximum, nonNegative(rows[i].value));
  // Room is kept on the right for the number behind the longest bar: 720 - 218 - 64 leaves 438 for
  // bars.
  const double plotWidth = kWidth - kPlotLeft - kValueRoom;
  const double height =
      kTop * 2 + kRowHeight * static_cast<double>(std::max<std::size_t>(count, 1));

  std::string out;
  out.reserve(512 + count * 300);
  openChart(out, "ranked", title, height);
  if (count == 0) {
    openText(out, "note", kWidth / 2, kTop + 15, "middle");
    out += "no data</text>\n";
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Bar& row = rows[i];
    const std::int64_t value = nonNegative(row.value);
    const double y = kTop + kRowHeight * static_cast<double>(i);
    // The largest value fills the plot and the others are in proportion: beside 40, a value of 10
    // gets 109.5 of the 438. When all values are 0, the test avoids dividing by zero.
    const double width =
        maximum <= 0 ? 0 : static_cast<double>(value) / static_cast<double>(maximum) * plotWidth;
    out += "<g><title>";
    appendLabel(out, row.label);
    out += ": ";
    appendInteger(out, value);
    out += "</title>";
    openText(out, "label", kLabelRight, y + 15, "end");
    appendLabel(out, row.label);
    out += "</text>";
    // A value of 0 gets no bar, but its label and its number are still written.
    if (width > 0)
      appendRect(out, "s0", kPlotLeft, y + (kRowHeight - kBarHeight) / 2, width, kBarHeight);
    openText(out, "value", kPlotLeft + width + 4, y + 15, "");
    appendInteger(out, value);
    out += "</text></g>\n";
  }
  out += "</svg>\n";
  return out;
}

std::string stackedColumns(std::string_view title, const std::vector<std::string>& series,
                           const std::vector<StackedColumn>& columns) {
  // Keeps the last kMaxColumns columns, whereas columns() keeps the first ones.
  const std::size_t first = columns.size() > kMaxColumns ? columns.size() - kMaxColumns : 0;
  return drawColumns("stacked", title, series, columns, first, true);
}

std::string columns(std::string_view title, const std::vector<Bar>& bars) {
  const std::size_t count = std::min(bars.size(), kMaxColumns);
  std::vector<StackedColumn> single;
  single.reserve(count);
  // Each bar becomes a column of one value, so that both kinds of chart share one drawing path.
  for (std::size_t i = 0; i < count; ++i) single.push_back({bars[i].label, {bars[i].value}});
  // The single series needs no name, because names are shown only in a legend or in titles of
  // several series. The temporary vector lives until the call returns, as long as the frame refers
  // to it.
  return drawColumns("columns", title, {std::string()}, single, 0, false);
}

std::string heatMap(std::string_view title, const WeekHours& counts) {
  constexpr double kLeft = 40, kTop = 18, kRight = 8, kCellHeight = 24, kLegend = 28;
  // 672 units over 24 hours give cells 28 wide.
  const double cellWidth = (kWidth - kLeft - kRight) / 24;
  std::int64_t maximum = 0;
  for (const auto& day : counts) {
    // Clamped as the cells are below, so that no cell's share of the maximum exceeds 1.
    for (std::int64_t count : day) maximum = std::max(maximum, nonNegative(count));
  }
  const double height = kTop + 7 * kCellHeight + kLegend;

  std::string out;
  out.reserve(16 * 1024);
  openChart(out, "heat", title, height);
  for (int hour = 0; hour < 24; ++hour) {
    openText(out, "tick", kLeft + cellWidth * (hour + 0.5), kTop - 5, "middle");
    appendInteger(out, hour);
    out += "</text>";
  }
  out += '\n';
  for (std::size_t day = 0; day < 7; ++day) {
    const double y = kTop + kCellHeight * static_cast<double>(day);
    openText(out, "label", kLeft - 6, y + kCellHeight / 2 + 4, "end");
    out += kWeekdays[day];
    out += "</text>";
    for (std::size_t hour = 0; hour < 24; ++hour) {
      // A count above 0 implies a maximum above 0, so the division below is reached only with a
      // valid divisor. With a maximum of 20, a count of 1 gives 0.25 and level 1, 9 gives 2.25 and
      // level 3, and 17 gives 4.25 and level 5.
      const std::int64_t count = nonNegative(counts[day][hour]);
      // Level 1 to 5 by the share of the largest count, rounded up, so that
      // a single post is still visible and only the largest reach 5.
      const int level =
          count == 0 ? 0
                     : std::clamp(static_cast<int>(std::ceil(5.0 * static_cast<double>(count) /
                                                             static_cast<double>(maximum))),
                                  1, 5);
      out += "<rect class=\"h";
      out += static_cast<char>('0' + level);
      out += "\" x=\"";
      // Insetting by 1 on each side leaves a gap of 2 between neighbours: a cell of 28 by 24 holds
      // a rectangle of 26 by 22.
      appendNumber(out, kLeft + cellWidth * static_cast<double>(hour) + 1);
      out += "\" y=\"";
      appendNumber(out, y + 1);
      out += "\" width=\"";
      appendNumber(out, cellWidth - 2);
      out += "\" height=\"";
      appendNumber(out, kCellHeight - 2);
      out += "\"><title>";
      out += kWeekdays[day];
      // Pads the hour to two digits, giving titles such as "Mon 07:00: 3".
      out += hour < 10 ? " 0" : " ";
      appendInteger(out, static_cast<std::int64_t>(hour));
      out += ":00: ";
      appendInteger(out, count);
      out += "</title></rect>";
    }
    out += '\n';
  }
  // The legend: the six shades from none to the most.
  const double y = kTop + 7 * kCellHeight + 8;
  openText(out, "legend", kLeft, y + 10, "");
  out += "0</text>";
  // Swatches 14 wide stand 16 apart, starting at x 54; the maximum is written after the last one,
  // at x 154, so that the scale reads from 0 to the largest count.
  for (int level = 0; level <= 5; ++level) {
    out += "<rect class=\"h";
    out += static_cast<char>('0' + level);
    out += "\" x=\"";
    appendNumber(out, kLeft + 14 + 16 * level);
    out += "\" y=\"";
    appendNumber(out, y);
    out += "\" width=\"14\" height=\"12\"/>";
  }
  openText(out, "legend", kLeft + 14 + 16 * 6 + 4, y + 10, "");
  appendInteger(out, maximum);
  out += "</text>\n</svg>\n";
  return out;
}

// The rules match the class names written by the functions above, so a rename must be made in both
// places. Colours are custom properties of .chart, which lets the dark and print blocks replace
// values without repeating the fill rules. Those blocks must stay after the first one: their
// selectors have equal weight, so the later rule wins. In the dark scheme the heat shades run from
// dark to light, so that the largest counts still stand out from the background.
std::string_view chartStyle() {
  return R"css(
.chart{--c0:#4c78a8;--c1:#f58518;--c2:#54a24b;--c3:#b279a2;--c4:#e45756;--c5:#72b7b2;--grid:#d8dee4;--axis:#57606a;--ink:#1b1f24;
--h0:#eef1f4;--h1:#c6dbef;--h2:#9ecae1;--h3:#6baed6;--h4:#3182bd;--h5:#08519c}
@media (prefers-color-scheme:dark){.chart{--c0:#6ea8dc;--c1:#ffa94d;--c2:#74c476;--c3:#d09cc6;--c4:#ff7b72;--c5:#8fd3cd;--grid:#30363d;--axis:#9198a1;--ink:#e6edf3;
--h0:#161b22;--h1:#0e3a5f;--h2:#145a8a;--h3:#1f78b4;--h4:#4f9fd8;--h5:#9ecae1}}
@media print{.chart{--grid:#bbb;--axis:#444;--ink:#000;--h0:#f2f2f2}}
.chart text{fill:var(--ink);font-size:11px;font-family:system-ui,sans-serif}
.chart .tick,.chart .value,.chart .legend{font-size:10px}
.chart .grid{stroke:var(--grid);stroke-width:1}
.chart .axis{stroke:var(--axis);stroke-width:1}
.chart .s0{fill:var(--c0)}.chart .s1{fill:var(--c1)}.chart .s2{fill:var(--c2)}
.chart .s3{fill:var(--c3)}.chart .s4{fill:var(--c4)}.chart .s5{fill:var(--c5)}
.chart .h0{fill:var(--h0)}.chart .h1{fill:var(--h1)}.chart .h2{fill:var(--h2)}
.chart .h3{fill:var(--h3)}.chart .h4{fill:var(--h4)}.chart .h5{fill:var(--h5)}
)css";
}

}  // namespace flockscope::svg
