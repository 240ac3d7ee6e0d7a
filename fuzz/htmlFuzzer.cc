// Any bytes as a file of saved statuses (JSON Lines): every account read is
// analysed and the whole run written as the HTML page, as a run on a saved
// file with -f html does. Whatever the input, the page must be safe to open:
//   - every '<' begins one of the writer's own tags (or the doctype), so no
//     text of a post ever becomes markup, and no tag is a script;
//   - no attribute name begins with "on" (no event handler);
//   - every href is an http:// or https:// address;
//   - the page is well-formed UTF-8 without a C0 control but tab and line
//     feed, without DEL, a C1 control or a line or paragraph separator;
//   - it is one page, with one section for each account read.
// What standard error gets (the lines that could not be read) must be safe
// for a terminal.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "base/terminalText.h"
#include "fuzzCheck.h"
#include "output/runOutput.h"
#include "sources/readSavedTimeline.h"

namespace {

using flockscope::fuzz::fail;

// The elements the writer makes (html.cc, reportHtml.cc, svg.cc).
constexpr std::array<std::string_view, 37> kTags = {
    "html", "head",    "meta",    "title",  "style",  "body",    "main",  "header", "h1",   "h2",
    "h3",   "section", "p",       "a",      "table",  "caption", "thead", "tbody",  "tr",   "th",
    "td",   "details", "summary", "figure", "svg",    "g",       "rect",  "text",   "line", "span",
    "div",  "dl",      "dt",      "dd",     "strong", "small",   "time"};

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAttributeChar(char c) {
  return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == ':';
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsNoCase(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Checks the tag that starts at page[at] ('<') and returns the index just
// past its '>'.
std::size_t checkTag(std::string_view page, std::size_t at) {
  constexpr std::string_view kDoctype = "<!DOCTYPE html>";
  if (page.substr(at).starts_with(kDoctype)) {
    if (at != 0) fail("doctype not at the start of the page", page, at);
    return kDoctype.size();
  }
  std::size_t i = at + 1;
  const bool closing = i < page.size() && page[i] == '/';
  if (closing) ++i;
  const std::size_t name_start = i;
  while (i < page.size() && (isLower(page[i]) || isDigit(page[i]))) ++i;
  const std::string_view name = page.substr(name_start, i - name_start);
  if (std::find(kTags.begin(), kTags.end(), name) == kTags.end()) {
    fail("'<' that does not begin one of the writer's tags", page, at);
  }
  while (true) {
    if (i >= page.size()) fail("tag without its '>'", page, at);
    if (page[i] == '>') return i + 1;
    // The charts' empty elements close themselves: <line …/>.
    if (page.substr(i).starts_with("/>") && !closing) return i + 2;
    if (page[i] != ' ' || closing) fail("unexpected byte in a tag", page, i);
    ++i;
    const std::size_t attribute_start = i;
    while (i < page.size() && isAttributeChar(page[i])) ++i;
    const std::string_view attribute = page.substr(attribute_start, i - attribute_start);
    if (attribute.empty()) fail("empty attribute name", page, i);
    if (attribute.size() >= 2 && lower(attribute[0]) == 'o' && lower(attribute[1]) == 'n') {
      fail("attribute whose name begins with \"on\"", page, attribute_start);
    }
    if (i < page.size() && page[i] != '=') continue;  // an attribute without a value
    if (i + 1 >= page.size() || page[i + 1] != '"') fail("attribute value not quoted", page, i);
    const std::size_t value_start = i + 2;
    const std::size_t value_end = page.find('"', value_start);
    if (value_end == std::string_view::npos) fail("attribute value not closed", page, i);
    const std::string_view value = page.substr(value_start, value_end - value_start);
    if (value.find('<') != std::string_view::npos) fail("'<' in an attribute value", page, i);
    if (attribute == "href" && !value.starts_with("https://") && !value.starts_with("http://")) {
      fail("href that is not an http(s) address", page, value_start);
    }
    i = value_end + 1;
  }
}

// Aborts unless `page` is well-formed UTF-8 with no code point a reader or
// terminal would act on: C0 controls but tab and line feed, DEL, C1
// controls, U+2028 and U+2029.
void requireCleanUtf8(std::string_view page) {
  std::size_t i = 0;
  while (i < page.size()) {
    const auto b0 = static_cast<unsigned char>(page[i]);
    std::size_t length = 1;
    char32_t value = b0;
    unsigned char low = 0x80, high = 0xbf;
    if (b0 < 0x80) {
      length = 1;
    } else if (b0 >= 0xc2 && b0 <= 0xdf) {
      length = 2;
      value = b0 & 0x1fu;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      length = 3;
      value = b0 & 0x0fu;
      if (b0 == 0xe0) low = 0xa0;
      if (b0 == 0xed) high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      length = 4;
      value = b0 & 0x07u;
      if (b0 == 0xf0) low = 0x90;
      if (b0 == 0xf4) high = 0x8f;
    } else {
      fail("invalid UTF-8 lead byte in the page", page, i);
    }
    if (i + length > page.size()) fail("truncated UTF-8 sequence in the page", page, i);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(page[i + k]);
      const bool fits = k == 1 ? byte >= low && byte <= high : byte >= 0x80 && byte <= 0xbf;
      if (!fits) fail("invalid UTF-8 sequence in the page", page, i);
      value = (value << 6) | (byte & 0x3fu);
    }
    if ((value < 0x20 && value != '\t' && value != '\n') || value == 0x7f) {
      fail("C0 control or DEL in the page", page, i);
    }
    if (value >= 0x80 && value <= 0x9f) fail("C1 control in the page", page, i);
    if (value == 0x2028 || value == 0x2029)
      fail("line or paragraph separator in the page", page, i);
    i += length;
  }
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const flockscope::SavedTimelines saved = flockscope::readSavedTimeline(in, "fuzz.jsonl");

  std::ostringstream out;
  std::ostringstream err;
  const flockscope::Console console{out, err};
  for (const flockscope::Failure& failure : saved.failures) flockscope::printError(err, failure);
  std::vector<std::string> names;
  for (const flockscope::AccountPosts& posts : saved.accounts) names.push_back(posts.screen_name);
  flockscope::RunOutput output(flockscope::Format::kHtml, console, names);
  for (const flockscope::AccountPosts& posts : saved.accounts) {
    flockscope::fuzz::require(!output.writeAccount(posts.tweets, std::nullopt),
                              "writing an account failed");
  }
  flockscope::fuzz::require(!output.finish(), "finishing the run failed");

  const std::string page = out.str();
  if (containsNoCase(page, "<script")) fail("<script in the page", page, 0);
  flockscope::fuzz::require(page.starts_with("<!DOCTYPE html>\n"), "the page lacks its doctype");
  flockscope::fuzz::require(page.ends_with("</html>\n"), "the page does not end with </html>");
  flockscope::fuzz::require(count(page, "<section class=\"account\"") == saved.accounts.size(),
                            "not one section for each account");
  requireCleanUtf8(page);
  for (std::size_t i = page.find('<'); i != std::string::npos; i = page.find('<', i)) {
    i = checkTag(page, i);
  }
  flockscope::fuzz::requireTerminalSafe(err.str(), "standard error");
  return 0;
}
