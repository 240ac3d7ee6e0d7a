// The charts as SVG: scales, geometry, bounds and escaping, read back from
// the markup.
#include "output/svg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace flockscope::svg {
namespace {

// Position and size as printed in the markup, thus rounded to two decimals.
struct Rect {
  std::string cssClass;
  double x, y, width, height;
};

// Returns the rects in document order, which the tests rely on when they index them. The pattern
// wants class, x, y, width and height in just this sequence; a rect written otherwise is passed
// over, and the counts in the tests would fall short.
std::vector<Rect> rectsOf(const std::string& markup) {
  static const std::regex kRect(
      "<rect class=\"([a-z0-9]+)\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([-0-9.]+)\" "
      "height=\"([-0-9.]+)\"");
  std::vector<Rect> rects;
  for (std::sregex_iterator it(markup.begin(), markup.end(), kRect), end; it != end; ++it) {
    rects.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                     std::stod((*it)[5])});
  }
  return rects;
}

// The contents of every element `tag` (without nested elements).
std::vector<std::string> textsOf(const std::string& markup, const std::string& tag,
                                 const std::string& cssClass = "") {
  // A class is matched only as the first attribute; others may follow it. The text can't contain
  // "<", so an element with children is skipped. The result is still escaped: "&lt;" is not turned
  // back.
  const std::regex pattern("<" + tag + (cssClass.empty() ? "" : " class=\"" + cssClass + "\"") +
                           "[^>]*>([^<]*)</" + tag + ">");
  std::vector<std::string> texts;
  for (std::sregex_iterator it(markup.begin(), markup.end(), pattern), end; it != end; ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
std::size_t countOf(const std::string& markup, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = markup.find(needle); at != std::string::npos;
       at = markup.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

struct ViewBox {
  double width, height;
};

// The frame every chart shares; returns its viewBox.
ViewBox checkFrame(const std::string& markup, const std::string& escapedTitle) {
  // Anchored at the start, so nothing may precede the svg element. The label ends at the first
  // quote and the title at the first "<", so an unescaped one in either breaks the match.
  static const std::regex kOpen(
      "^<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart [a-z]+\" viewBox=\"0 0 "
      "([0-9.]+) ([0-9.]+)\" width=\"100%\" role=\"img\" aria-label=\"([^\"]*)\"><title>([^<]*)"
      "</title>\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(markup, match, kOpen)) << markup.substr(0, 300);
  // Without a match the groups are empty and std::stod would throw on them; the failure is already
  // recorded, and a box of zero size lets the test go on.
  if (match.empty()) return {0, 0};
  EXPECT_EQ(match[3], escapedTitle);
  EXPECT_EQ(match[4], escapedTitle);
  EXPECT_TRUE(markup.ends_with("</svg>\n"));
  EXPECT_EQ(countOf(markup, "<svg"), 1u);
  EXPECT_EQ(markup.find("<script"), std::string::npos);
  // Rules out event handler attributes such as onclick, but also any text with a space before
  // "on". Keep such words out of the titles and labels of charts checked here.
  EXPECT_EQ(markup.find(" on"), std::string::npos);
  return {std::stod(match[1]), std::stod(match[2])};
}

// Rounding moves each value by up to 0.005, so the sum of two, such as y + height, can be off by
// 0.01; the rest is room for floating point.
constexpr double kTolerance = 0.011;  // coordinates carry two decimals

void expectInside(const Rect& r, double left, double top, double right, double bottom) {
  EXPECT_GE(r.x, left - kTolerance);
  EXPECT_GE(r.y, top - kTolerance);
  EXPECT_LE(r.x + r.width, right + kTolerance);
  EXPECT_LE(r.y + r.height, bottom + kTolerance);
  EXPECT_GE(r.width, 0);
  EXPECT_GE(r.height, 0);
}

// The step is 1, 2 or 5 times a power of ten, the smallest that covers the maximum in the target
// number of steps. For 12 and 5 that is 2.4, so the step is 5, the top 15 and the ticks 0, 5, 10,
// 15. Maxima below 1 count as 1, a target of 0 acts as 1, and a maximum above kMaxCount is cut to
// it.
TEST(SvgScaleTest, RoundTicksCoverTheMaximum) {
  struct Case {
    std::int64_t maximum;
    int targetTicks;
    std::int64_t step, top;
    std::size_t ticks;
  } cases[] = {
      {0, 5, 1, 1, 2},
      {-7, 5, 1, 1, 2},
      {1, 5, 1, 1, 2},
      {5, 5, 1, 5, 6},
      {7, 5, 2, 8, 5},
      {10, 5, 2, 10, 6},
      {12, 5, 5, 15, 4},
      {100, 5, 20, 100, 6},
      {101, 5, 50, 150, 4},
      {10'000, 5, 2'000, 10'000, 6},
      {10'001, 5, 5'000, 15'000, 4},
      {999, 10, 100, 1'000, 11},
      {3, 0, 5, 5, 2},
      {kMaxCount * 9, 5, 200'000'000'000'000, kMaxCount, 6},
  };
  for (const Case& c : cases) {
    const Scale scale = niceScale(c.maximum, c.targetTicks);
    EXPECT_EQ(scale.step, c.step) << c.maximum;
    EXPECT_EQ(scale.top, c.top) << c.maximum;
    // Fatal, so that ticks.back() below is not called on an empty list.
    ASSERT_EQ(scale.ticks.size(), c.ticks) << c.maximum;
    for (std::size_t i = 0; i < scale.ticks.size(); ++i) {
      EXPECT_EQ(scale.ticks[i], static_cast<std::int64_t>(i) * scale.step);
    }
    EXPECT_EQ(scale.ticks.back(), scale.top);
  }
  const Scale scale = niceScale(10);  // top 10
  // 5 of 10 is half of 200; values outside the scale are held at its ends, so a bar can't leave
  // the plot.
  EXPECT_DOUBLE_EQ(scale.map(5, 200), 100);
  EXPECT_DOUBLE_EQ(scale.map(-3, 200), 0);
  EXPECT_DOUBLE_EQ(scale.map(11, 200), 200);
}

TEST(SvgStackedTest, HeightsProportionalInsideThePlot) {
  const std::vector<std::string> kinds = {"posts", "replies", "reposts", "quotes"};
  const std::vector<StackedColumn> months = {
      {"2024-01", {0, 0, 0, 0}},              // a month without posts
      {"2024-02", {1}},                       // one post, the other kinds missing
      {"2024-03", {4000, 3000, 2000, 1000}},  // 10,000 posts
      {"2024-04", {-5, 2, 0, 3}},             // a negative count counts 0
  };
  const std::string out = stackedColumns("Posts per month", kinds, months);
  const ViewBox box = checkFrame(out, "Posts per month");
  // The plot: x from 56 to 712, y from 10 to 230 (the axis).
  const std::vector<Rect> rects = rectsOf(out);
  std::vector<Rect> bars, legend;
  // Legend swatches lie below the axis at 230 and bars above it, so y alone tells them apart.
  for (const Rect& r : rects) (r.y > 230 ? legend : bars).push_back(r);
  // No rect for a zero, a missing or a negative count: none in the first month, then one, four and
  // two.
  ASSERT_EQ(bars.size(), 1u + 4u + 2u);
  ASSERT_EQ(legend.size(), 4u);
  for (const Rect& r : bars) expectInside(r, 56, 10, 712, 230);
  for (const Rect& r : rects) expectInside(r, 0, 0, box.width, box.height);
  // Scale top 10,000: 220 units of height, 0.022 per post.
  EXPECT_EQ(textsOf(out, "text", "tick"),
            (std::vector<std::string>{"0", "2000", "4000", "6000", "8000", "10000"}));
  // A single post is 0.022 high and printed as 0.02, still far enough from 0 for the tolerance to
  // tell.
  const double perPost = 220.0 / 10'000;
  const std::vector<double> heights = {1, 4000, 3000, 2000, 1000, 2, 3};
  // The class follows the kind's place in the list, not the bar's place in its column: the last
  // month draws only replies and quotes, as s1 and s3.
  const std::vector<std::string> classes = {"s0", "s0", "s1", "s2", "s3", "s1", "s3"};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_NEAR(bars[i].height, heights[i] * perPost, kTolerance) << i;
    EXPECT_EQ(bars[i].cssClass, classes[i]);
  }
  // The 10,000 column fills the plot exactly, its segments stacked without gaps.
  EXPECT_NEAR(bars[1].y + bars[1].height, 230, kTolerance);
  // Heights of 88, 66, 44 and 22 add up to 220, so the tops lie at 142, 76, 32 and 10.
  EXPECT_NEAR(bars[4].y, 10, kTolerance);
  for (std::size_t i = 2; i <= 4; ++i) {
    EXPECT_NEAR(bars[i].y + bars[i].height, bars[i - 1].y, kTolerance);
  }
  // One group per month, its tooltip with the total and each kind.
  EXPECT_EQ(textsOf(out, "title"),
            (std::vector<std::string>{"Posts per month",
                                      "2024-01: 0 (posts 0, replies 0, "
                                      "reposts 0, quotes 0)",
                                      "2024-02: 1 (posts 1, replies 0, reposts 0, quotes 0)",
                                      "2024-03: 10000 (posts 4000, replies 3000, reposts 2000, "
                                      "quotes 1000)",
                                      "2024-04: 5 (posts 0, replies 2, reposts 0, quotes 3)"}));
  EXPECT_EQ(textsOf(out, "text", "label"),
            (std::vector<std::string>{"2024-01", "2024-02", "2024-03", "2024-04"}));
  EXPECT_EQ(textsOf(out, "text", "legend"), kinds);
}

TEST(SvgStackedTest, EmptyAndZeroChartsStayInTheirFrame) {
  const std::string none = stackedColumns("Nothing", {"posts"}, {});
  checkFrame(none, "Nothing");
  EXPECT_EQ(textsOf(none, "text", "note"), std::vector<std::string>{"no data"});
  EXPECT_EQ(rectsOf(none).size(), 1u);  // the legend's swatch
  // With every count zero the scale still runs to 1, as niceScale(0) does, so no height is divided
  // by zero.
  const std::string zeros = stackedColumns("Zeros", {"posts"}, {{"a", {0}}, {"b", {0}}});
  checkFrame(zeros, "Zeros");
  EXPECT_EQ(textsOf(zeros, "text", "tick"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(rectsOf(zeros).size(), 1u);
  // A column without a rect keeps its group, and with it its tooltip.
  EXPECT_EQ(countOf(zeros, "<g>"), 2u);
}

TEST(SvgStackedTest, TwentyYearsOfMonthsFitWithSpacedLabels) {
  std::vector<StackedColumn> months;
  for (int year = 2005; year < 2025; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // Runs through 0 to 36 and starts over, so the months include some with no posts and some
      // where only the first kinds have any.
      const std::int64_t n = (year * 12 + month) % 37;
      months.push_back(
          {std::to_string(year) + "-" + (month < 10 ? "0" : "") + std::to_string(month),
           {n, n / 2, n / 3, n / 4}});
    }
  }
  const std::string out = stackedColumns("Posts per month", {"a", "b", "c", "d"}, months);
  const ViewBox box = checkFrame(out, "Posts per month");
  EXPECT_EQ(box.width, 720);
  EXPECT_EQ(countOf(out, "<g>"), 240u);
  // Distinct, non-overlapping columns across the plot.
  std::map<double, double> columnWidths;  // x → width
  for (const Rect& r : rectsOf(out)) {
    if (r.y > 230) continue;
    expectInside(r, 56, 10, 712, 230);
    columnWidths[r.x] = r.width;
  }
  double previousEnd = 0;
  for (const auto& [x, width] : columnWidths) {
    EXPECT_GE(x, previousEnd - kTolerance);
    // 656 units over 240 months leave 2.73 for each, gap included.
    EXPECT_GT(width, 1.5);
    previousEnd = x + width;
  }
  // Labels: a fraction of the months, evenly spaced, at least 9 characters apart.
  const std::regex kLabel("<text class=\"label\" x=\"([0-9.]+)\"");
  std::vector<double> xs;
  for (std::sregex_iterator it(out.begin(), out.end(), kLabel), end; it != end; ++it) {
    xs.push_back(std::stod((*it)[1]));
  }
  // Fatal and well above zero, as the spacing loop below would pass without testing anything if
  // there were no labels.
  ASSERT_GE(xs.size(), 8u);
  EXPECT_LE(xs.size(), 20u);
  // At 6.2 units a character, 9 characters take 55.8 units. With 2.73 units a month, labels must
  // stand at least 21 months apart.
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 9 * 6.2 - 0.1);
  EXPECT_LT(out.size(), 240u * 400);
}

TEST(SvgStackedTest, OnlyTheLastColumnsAreDrawn) {
  std::vector<StackedColumn> many;
  // Five columns too many, each named by its index, so the names left show which end was cut.
  for (std::size_t i = 0; i < kMaxColumns + 5; ++i) many.push_back({std::to_string(i), {1}});
  const std::string out = stackedColumns("Many", {"posts"}, many);
  EXPECT_EQ(countOf(out, "<g>"), kMaxColumns);
  // Entry 0 is the chart's title, so entry 1 belongs to the first column drawn: 0 to 4 are gone.
  // With a single kind the tooltip gives the total without a breakdown.
  EXPECT_EQ(textsOf(out, "title")[1], "5: 1");
  EXPECT_EQ(textsOf(out, "title").back(), std::to_string(kMaxColumns + 4) + ": 1");
}

TEST(SvgRankedTest, BarsProportionalAndRowsBounded) {
  const std::vector<Bar> rows = {{"#one", 200}, {"<script>alert(1)</script>", 50}, {"zero", 0}};
  const std::string out = rankedBars("Top \"hashtags\" & more", rows);
  const ViewBox box = checkFrame(out, "Top &quot;hashtags&quot; &amp; more");
  // 6 units above and below and 22 a row: 78 for three rows, the zero row included.
  EXPECT_EQ(box.height, 6 * 2 + 22 * 3);
  const std::vector<Rect> rects = rectsOf(out);
  ASSERT_EQ(rects.size(), 2u);  // none for the zero row
  // Labels take the space left of 218 and values the last 64 units, which leaves 438 for the
  // longest bar.
  for (const Rect& r : rects) expectInside(r, 218, 0, 720 - 64, box.height);
  EXPECT_NEAR(rects[0].width, 720 - 218 - 64, kTolerance);
  // 50 against 200 is a quarter: 109.5 of 438 units.
  EXPECT_NEAR(rects[1].width, rects[0].width / 4, kTolerance);
  EXPECT_LT(rects[0].y, rects[1].y);
  EXPECT_EQ(textsOf(out, "text", "label"),
            (std::vector<std::string>{"#one", "&lt;script&gt;alert(1)&lt;/script&gt;", "zero"}));
  EXPECT_EQ(textsOf(out, "text", "value"), (std::vector<std::string>{"200", "50", "0"}));
  EXPECT_EQ(out.find("<script"), std::string::npos);

  std::vector<Bar> many(kMaxRankedRows + 50, Bar{"w", 3});
  const std::string bounded = rankedBars("Many", many);
  EXPECT_EQ(countOf(bounded, "<g>"), kMaxRankedRows);
  // The height follows the rows drawn, not the rows given, so the 50 extra ones leave no blank
  // space.
  EXPECT_EQ(checkFrame(bounded, "Many").height, 12 + 22 * static_cast<double>(kMaxRankedRows));

  const std::string empty = rankedBars("None", {});
  checkFrame(empty, "None");
  EXPECT_EQ(textsOf(empty, "text", "note"), std::vector<std::string>{"no data"});
}

TEST(SvgColumnsTest, WeekdaysAndHours) {
  const std::vector<Bar> days = {{"Mon", 3}, {"Tue", 0}, {"Wed", 6}, {"Thu", 1},
                                 {"Fri", 0}, {"Sat", 0}, {"Sun", 2}};
  const std::string out = columns("Posts per weekday", days);
  checkFrame(out, "Posts per weekday");
  const std::vector<Rect> rects = rectsOf(out);
  ASSERT_EQ(rects.size(), 4u);  // no legend, no rect for a zero
  for (const Rect& r : rects) {
    expectInside(r, 56, 10, 712, 230);
    EXPECT_EQ(r.cssClass, "s0");
  }
  // Tuesday's zero has no rect, so entry 1 is Wednesday. The scale ends at 6, which gives
  // Wednesday all 220 units and Monday's 3 half of them.
  EXPECT_NEAR(rects[1].height, 220, kTolerance);  // 6 of a scale to 6
  EXPECT_NEAR(rects[0].height, 110, kTolerance);
  EXPECT_EQ(textsOf(out, "text", "label"),
            (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(textsOf(out, "title")[1], "Mon: 3");

  std::vector<Bar> hours;
  // Hour 0 has count 0: it draws no rect but must still have its label and its group, 24 of each.
  for (int h = 0; h < 24; ++h) hours.push_back({std::to_string(h), h});
  const std::string byHour = columns("Posts per hour", hours);
  EXPECT_EQ(textsOf(byHour, "text", "label").size(), 24u);
  EXPECT_EQ(countOf(byHour, "<g>"), 24u);
}

TEST(SvgHeatMapTest, SevenDaysOfTwentyFourHoursShaded) {
  // Indexed by day, Monday first, then by hour. The braces zero the other 164 cells.
  WeekHours counts{};
  counts[0][0] = 1;      // Monday midnight: one post
  counts[6][23] = 1000;  // Sunday 23:00: the most
  counts[2][13] = 500;   // half of it
  counts[3][9] = 801;    // above four fifths
  const std::string out = heatMap("When <posts> are written", counts);
  const ViewBox box = checkFrame(out, "When &lt;posts&gt; are written");
  const std::vector<Rect> rects = rectsOf(out);
  // Cells come first, day by day, so a cell's index is day * 24 + hour; the six legend swatches,
  // h0 to h5, follow them.
  ASSERT_EQ(rects.size(), 168u + 6u);  // the cells, then the legend's shades
  std::map<std::string, int> perClass;
  for (std::size_t i = 0; i < 168; ++i) {
    // Seven rows of 24 units from y 18 to 186, and 672 units of width for 24 hours, 28 each.
    expectInside(rects[i], 40, 18, 712, 18 + 7 * 24);
    ++perClass[rects[i].cssClass];
  }
  for (const Rect& r : rects) expectInside(r, 0, 0, box.width, box.height);
  // The shade is the count's fifth of the maximum, rounded up: 500 of 1000 is 2.5 and gives h3,
  // 801 is just over 4 and gives h5. A single post gives h1, as h0 is kept for cells with none.
  EXPECT_EQ(perClass, (std::map<std::string, int>{{"h0", 164}, {"h1", 1}, {"h3", 1}, {"h5", 2}}));
  EXPECT_EQ(rects[0].cssClass, "h1");
  EXPECT_EQ(rects[167].cssClass, "h5");
  EXPECT_EQ(rects[2 * 24 + 13].cssClass, "h3");
  EXPECT_EQ(rects[3 * 24 + 9].cssClass, "h5");
  const std::vector<std::string> titles = textsOf(out, "title");
  ASSERT_EQ(titles.size(), 169u);
  EXPECT_EQ(titles[1], "Mon 00:00: 1");
  // One more than the cell's index, since the chart's title stands first.
  EXPECT_EQ(titles[2 * 24 + 13 + 1], "Wed 13:00: 500");
  EXPECT_EQ(titles[168], "Sun 23:00: 1000");
  EXPECT_EQ(textsOf(out, "text", "label"),
            (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  EXPECT_EQ(textsOf(out, "text", "tick").size(), 24u);

  const std::string empty = heatMap("Empty", WeekHours{});
  // A maximum of 0 must not be divided by: all 168 cells stay h0, and the legend's h0 swatch makes
  // 169.
  EXPECT_EQ(countOf(empty, "class=\"h0\""), 169u);  // and the legend's
}

// A label ending in a right-to-left override would turn the count after it
// in a tooltip around ("12" read as "21"), and zero-width characters would
// make two labels look the same: in every chart they are shown as code
// points, in the title, the tooltips, the aria-label and the labels.
TEST(SvgEscapeTest, BidirectionalAndZeroWidthCharactersAreShown) {
  // The UTF-8 bytes of U+202E and U+200B. They are joined to the labels with + because a hex
  // escape takes in every hex digit after it: a "b" written straight after \x8b would become part
  // of the escape.
  const std::string rlo = "\xe2\x80\xae", zwsp = "\xe2\x80\x8b";
  const std::vector<Bar> bars = {{"evil" + rlo, 12}, {"bo" + zwsp + "b", 3}, {"bob", 2}};
  const std::vector<StackedColumn> stacked = {{"evil" + rlo, {12, 1}}};
  struct Case {
    std::string what, markup;
    std::vector<std::string> titles, labels;
  } cases[] = {
      {"ranked",
       rankedBars("Top" + rlo, bars),
       {"Top\\u202e", "evil\\u202e: 12", "bo\\u200bb: 3", "bob: 2"},
       {"evil\\u202e", "bo\\u200bb", "bob"}},
      {"columns",
       columns("Days" + zwsp, bars),
       {"Days\\u200b", "evil\\u202e: 12", "bo\\u200bb: 3", "bob: 2"},
       {"evil\\u202e", "bo\\u200bb", "bob"}},
      {"stacked",
       stackedColumns("Months", {"a" + rlo, "b"}, stacked),
       {"Months", "evil\\u202e: 13 (a\\u202e 12, b 1)"},
       {"evil\\u202e"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textsOf(c.markup, "title"), c.titles) << c.what;
    EXPECT_EQ(textsOf(c.markup, "text", "label"), c.labels) << c.what;
    // Searches the whole markup, so it also covers places the two lists above don't read, such as
    // the aria-label.
    EXPECT_EQ(c.markup.find(rlo), std::string::npos) << c.what;
    EXPECT_EQ(c.markup.find(zwsp), std::string::npos) << c.what;
  }
  // The title is the only text a caller gives a heat map, so checking both its places is enough
  // here.
  const std::string map = heatMap("Week" + rlo, WeekHours{});
  EXPECT_NE(map.find("aria-label=\"Week\\u202e\"><title>Week\\u202e</title>"), std::string::npos);
}

TEST(SvgBoundsTest, SizeGrowsOnlyWithRowsAndColumns) {
  // Worst labels: the longest that are drawn, of characters that escape longest.
  std::string worst;
  // A quote grows from one byte to the six of "&quot;", and 200 of them are more than a label may
  // show.
  for (std::size_t i = 0; i < 200; ++i) worst += '"';
  const std::vector<std::string> series(kMaxSeries, worst);
  auto stackedSize = [&](std::size_t n) {
    std::vector<StackedColumn> cols(n, {worst, std::vector<std::int64_t>(kMaxSeries, kMaxCount)});
    return stackedColumns(worst, series, cols).size();
  };
  // Subtracting the one-column chart takes out what doesn't depend on the columns, such as the
  // title and the legend; dividing by the 200 added columns gives the average for one.
  const std::size_t perColumn = (stackedSize(201) - stackedSize(1)) / 200;
  // A column's label can stand twice, on the axis and in the tooltip, at 6 bytes a character,
  // hence 12. Each kind adds its name once, hence 6. The 120 and 100 leave room for tags and
  // numbers.
  EXPECT_LE(perColumn,
            120 + 12 * kMaxLabelCodePoints + (100 + 6 * kMaxLabelCodePoints) * kMaxSeries);
  // Columns beyond the limit must add no byte at all.
  EXPECT_EQ(stackedSize(kMaxColumns + 100), stackedSize(kMaxColumns));

  auto rankedSize = [&](std::size_t n) {
    return rankedBars(worst, std::vector<Bar>(n, Bar{worst, kMaxCount})).size();
  };
  // As for the columns: a row's label counts twice, under the bar's name and in its tooltip, and
  // the fixed part cancels out.
  EXPECT_LE((rankedSize(kMaxRankedRows) - rankedSize(1)) / (kMaxRankedRows - 1),
            260 + 12 * kMaxLabelCodePoints);
  EXPECT_EQ(rankedSize(kMaxRankedRows + 1), rankedSize(kMaxRankedRows));
  EXPECT_LT(rankedSize(kMaxRankedRows), 70'000u);

  WeekHours full;
  // Fills every cell before use, as `full` is declared without an initializer. The largest count
  // gives each tooltip its longest number.
  for (auto& day : full) day.fill(kMaxCount);
  // Fixed but for the title, which stands twice, escaped (6 bytes a character).
  EXPECT_LT(heatMap(worst, full).size(), 24'000u + 2 * 6 * worst.size());
  EXPECT_LT(heatMap("t", full).size(), 24'000u);
  // Long labels are cut: a 200-character label shows 31 and "…".
  const std::string one = columns("t", {{std::string(200, 'x'), 1}});
  EXPECT_EQ(textsOf(one, "text", "label"),
            std::vector<std::string>{std::string(31, 'x') + "\xe2\x80\xa6"});
}

}  // namespace
}  // namespace flockscope::svg
