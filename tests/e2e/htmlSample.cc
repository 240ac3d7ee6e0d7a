// Writes a page made of the HTML and SVG building blocks, with hostile
// texts in every place a text can stand, to the file named by its argument,
// for the browser test to load.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "output/html.h"
#include "output/svg.h"

namespace {

using namespace flockscope;

// The closing title tag comes first because this text also goes into the page's title, where a
// browser treats a script tag as plain text until the title ends.
const std::string kScript = "</title><script>alert(1)</script>";
// Needs no script tag: the handler runs when the image fails to load.
const std::string kImage = "<img src=x onerror=alert(1)>";
// Holds a terminal title sequence, the line separator U+2028, a UTF-8 lead byte without its
// continuation, and both kinds of quote.
const std::string kTerminal = "\x1b]0;owned\x07 \xe2\x80\xa8 \xc3\x28 \"q\" 'a'";

// Only the heading is escaped here; the other builders get the texts raw, so the page shows
// whether they escape them.
std::string body() {
  std::string out = "<h1>" + html::escapeText("Report for " + kScript) + "</h1>\n";
  out += html::section("words", "Words " + kImage,
                       html::table({"Top words " + kScript,
                                    {"word", "count"},
                                    {{kScript, "12"}, {kImage, "7"}, {kTerminal, "3"}},
                                    {1}}) +
                           "<p>" + html::link("https://example.com/a?b=1&c=2", "a link") + " " +
                           html::link(" JaVaScRiPt:alert(1)", "not a link") + " " +
                           html::link("data:text/html,<script>alert(1)</script>") + "</p>\n");

  std::vector<svg::StackedColumn> months;
  // Twenty years of months, from 2005-01 at 0 to 2024-12 at 239.
  for (int i = 0; i < 240; ++i) {
    // Month 7 towers over the rest, which stay between 0 and 12; every fifth month is wholly zero.
    const std::int64_t n = i == 7 ? 10'000 : (i % 5) * 3;
    months.push_back(
        {std::to_string(2005 + i / 12) + "-" + (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1),
         {n, n / 2, i == 3 ? 1 : 0, n / 4}});
  }
  std::vector<svg::Bar> ranked = {{"#" + kScript, 40}, {kImage, 25}, {kTerminal, 1}};
  std::vector<svg::Bar> days;
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    // The size is read before the push, so the days get 0, 3, 6, 2, 5, 1, 4.
    days.push_back({day, static_cast<std::int64_t>(days.size() * 3 % 7)});
  }
  svg::WeekHours hours{};
  for (std::size_t d = 0; d < 7; ++d) {
    for (std::size_t h = 0; h < 24; ++h) hours[d][h] = static_cast<std::int64_t>((d * 24 + h) % 11);
  }
  // The last chart has no bars at all, to cover empty data.
  out +=
      html::section("charts", "Charts",
                    svg::stackedColumns("Posts per month " + kScript,
                                        {"posts", kImage, "reposts", "quotes"}, months) +
                        svg::rankedBars("Top hashtags " + kImage, ranked) +
                        svg::columns("Posts per weekday", days) +
                        svg::heatMap("Hours " + kTerminal, hours) + svg::rankedBars("Nothing", {}));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: htmlSample OUTPUT.html\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << html::page({.title = "Sample " + kScript,
                      .body = body(),
                      .style = std::string(html::pageStyle()) + std::string(svg::chartStyle())});
  // Closing flushes what is still buffered, so the state tested next covers a failed open, write
  // or flush.
  file.close();
  return file ? 0 : 1;
}
