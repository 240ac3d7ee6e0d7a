/*
 * Draws the weekday and hour charts as lines of text and cuts the day and hour fields out of
 * created_at. The counts come from a WeekChartCounter given the tweets one by one; analyzeDays and
 * analyzeHours each run one over the whole list and keep one of its tables. Printing first finds
 * the smallest and largest count, then scales each line's bar to the largest.
 */
#include "analyzeDates.h"

#include <algorithm>
#include <utility>

#include "analysis/activityCalendar.h"
#include "base/terminalText.h"

namespace flockscope {
namespace {

constexpr std::string_view kGlyph = "\u2588";
constexpr int kBarWidth = 40;

}  // namespace

void printDates(const CountTable& days, const CountTable& hours, const Palette& palette,
                std::ostream& out) {
  out << "Weekly activity distribution (per day)\n";
  printDays(days, palette, out);
  out << " \n";
  out << "Daily activity distribution (per hour)\n";
  printHours(hours, palette, out);
}

std::string_view dayField(std::string_view created_at) {
  return created_at.substr(0, created_at.find(' '));
}

std::optional<std::string_view> hourField(std::string_view created_at) {
  std::string_view field = created_at;
  // Of "Wed Oct 10 20:19:24 +0000 2018" three fields are dropped, then "20:19:24" is cut down to
  // "20". Two blanks in a row count as an empty field between them.
  for (int skipped = 0; skipped < 3; ++skipped) {
    std::size_t blank = field.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;  // no time field
    field.remove_prefix(blank + 1);
  }
  field = field.substr(0, field.find(' '));
  return field.substr(0, field.find(':'));
}

namespace {

// The charts of `tweets` as the text report counts them without a zone.
WeekCharts textCharts(const std::vector<Tweet>& tweets) {
  WeekChartCounter counter(ChartTime::kText);
  for (const Tweet& tweet : tweets) counter.add(tweet, nullptr);
  return std::move(counter).finish();
}

}  // namespace

CountTable analyzeDays(const std::vector<Tweet>& tweets) { return textCharts(tweets).days; }

void printDays(const CountTable& days, const Palette& palette, std::ostream& out) {
  Extremes extremes = getHigherValueOfMap(days);
  // Going by the labels and not by the table keeps the order fixed and gives a day without tweets
  // its line.
  for (std::string_view day : week) {
    std::int64_t n = countOf(days, day);
    out << day << " - " << n << "tw" << '\t';
    printBar(n, extremes.lowest, extremes.highest, palette, out);
  }
}

CountTable analyzeHours(const std::vector<Tweet>& tweets) { return textCharts(tweets).hours; }

void printHours(const CountTable& hours, const Palette& palette, std::ostream& out) {
  Extremes extremes = getHigherValueOfMap(hours);
  for (std::string_view label : kHourLabels) {
    std::int64_t n = countOf(hours, label);
    out << label << "h\t-\t" << n << "tw" << '\t';
    printBar(n, extremes.lowest, extremes.highest, palette, out);
  }
}

Extremes getHigherValueOfMap(const CountTable& m) {
  if (m.empty()) return {};
  // Starting from the first count and not from 0 keeps lowest from sticking at 0.
  Extremes extremes{m.begin()->second, m.begin()->second};
  for (const auto& [key, count] : m) {
    extremes.lowest = std::min(extremes.lowest, count);
    extremes.highest = std::max(extremes.highest, count);
  }
  return extremes;
}

void printBar(std::int64_t n, std::int64_t lowest, std::int64_t highest, const Palette& palette,
              std::ostream& out) {
  // Every count of a non-empty table is at least 1, so a count of 0 is never
  // the lowest; testing n > 0 also keeps an empty table's lines plain.
  if (n > 0) {
    if (n == lowest) out << palette.cyan;
    // When all counts are equal both tests hold: red is written after cyan, and both marks follow
    // the bar.
    if (n == highest) out << palette.red;
    // Rounded down: 3 of 7 gives 17.14, so 17 glyphs; 1 of 100 gives 0, which the loop raises to
    // 1.
    auto length = static_cast<std::int64_t>(static_cast<double>(n) / static_cast<double>(highest) *
                                            kBarWidth);
    for (std::int64_t i = 0; i < std::max<std::int64_t>(length, 1); ++i) out << kGlyph;
    if (n == lowest) out << "\tlowest";
    if (n == highest) out << "\thighest";
  }
  out << palette.reset << " \n";
}

}  // namespace flockscope
