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
constexpr std::array<std::string_view, 38> kTags = {
    "html", "head",    "meta",    "title",  "style",  "body",    "main",  "header", "h1",   "h2",
    "h3",   "section", "p",       "a",      "table",  "caption", "thead", "tbody",  "tr",   "th",
    "td",   "details", "summary", "figure", "svg",    "g",       "rect",  "text",   "line", "span",
    "div",  "dl",      "dt",      "dd",     "strong", "small",   "time",  "bdi"};

// The checks below are not the code under test: they are left out of the
// coverage the fuzzer is guided by (and run at full speed), and so are
// written as plain loops over bytes, without templates of the library, which
// would be instrumented all the same.
#define FLOCKSCOPE_NO_COVERAGE __attribute__((no_sanitize("coverage")))

FLOCKSCOPE_NO_COVERAGE bool isLower(char c) { return c >= 'a' && c <= 'z'; }
FLOCKSCOPE_NO_COVERAGE bool isDigit(char c) { return c >= '0' && c <= '9'; }
FLOCKSCOPE_NO_COVERAGE bool isAttributeChar(char c) {
  return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == ':';
}
FLOCKSCOPE_NO_COVERAGE char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the `size` bytes at `p` begin with `prefix`, a literal.
FLOCKSCOPE_NO_COVERAGE bool startsWith(const char* p, std::size_t size, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= size || p[i] != prefix[i]) return false;
  }
  return true;
}

// Whether the `size` bytes at `p` hold "<script" in any letter case.
FLOCKSCOPE_NO_COVERAGE bool containsScriptTag(const char* p, std::size_t size) {
  constexpr char kScript[] = "<script";
  constexpr std::size_t kLength = sizeof kScript - 1;
  for (std::size_t i = 0; i + kLength <= size; ++i) {
    std::size_t k = 0;
    while (k < kLength && lower(p[i + k]) == kScript[k]) ++k;
    if (k == kLength) return true;
  }
  return false;
}

FLOCKSCOPE_NO_COVERAGE bool isWriterTag(const char* name, std::size_t size) {
  for (std::string_view tag : kTags) {
    if (tag.size() != size) continue;
    std::size_t k = 0;
    while (k < size && tag.data()[k] == name[k]) ++k;
    if (k == size) return true;
  }
  return false;
}

// Checks the tag that starts at page[at] ('<') and returns the index just
// past its '>'.
FLOCKSCOPE_NO_COVERAGE std::size_t checkTag(std::string_view page, std::size_t at) {
  const char* p = page.data();
  const std::size_t n = page.size();
  if (startsWith(p + at, n - at, "<!DOCTYPE html>")) {
    if (at != 0) fail("doctype not at the start of the page", page, at);
    return at + 15;
  }
  std::size_t i = at + 1;
  const bool closing = i < n && p[i] == '/';
  if (closing) ++i;
  const std::size_t name_start = i;
  while (i < n && (isLower(p[i]) || isDigit(p[i]))) ++i;
  if (!isWriterTag(p + name_start, i - name_start)) {
    fail("'<' that does not begin one of the writer's tags", page, at);
  }
  while (true) {
    if (i >= n) fail("tag without its '>'", page, at);
    if (p[i] == '>') return i + 1;
    // The charts' empty elements close themselves: <line …/>.
    if (!closing && startsWith(p + i, n - i, "/>")) return i + 2;
    if (p[i] != ' ' || closing) fail("unexpected byte in a tag", page, i);
    ++i;
    const std::size_t attribute_start = i;
    while (i < n && isAttributeChar(p[i])) ++i;
    const std::size_t attribute_size = i - attribute_start;
    if (attribute_size == 0) fail("empty attribute name", page, i);
    if (attribute_size >= 2 && lower(p[attribute_start]) == 'o' &&
        lower(p[attribute_start + 1]) == 'n') {
      fail("attribute whose name begins with \"on\"", page, attribute_start);
    }
    if (i < n && p[i] != '=') continue;  // an attribute without a value
    if (i + 1 >= n || p[i + 1] != '"') fail("attribute value not quoted", page, i);
    const std::size_t value_start = i + 2;
    std::size_t value_end = value_start;
    while (value_end < n && p[value_end] != '"') {
      if (p[value_end] == '<') fail("'<' in an attribute value", page, value_end);
      ++value_end;
    }
    if (value_end >= n) fail("attribute value not closed", page, i);
    const bool href = attribute_size == 4 && startsWith(p + attribute_start, 4, "href");
    // The one link within the page: the top's to the comparison at its end.
    const bool to_comparison =
        value_end - value_start == 9 && startsWith(p + value_start, 9, "#accounts");
    if (href && !to_comparison &&
        !startsWith(p + value_start, value_end - value_start, "https://") &&
        !startsWith(p + value_start, value_end - value_start, "http://")) {
      fail("href that is not an http(s) address", page, value_start);
    }
    i = value_end + 1;
  }
}

// Aborts unless `page` is well-formed UTF-8 with no code point a reader or
// terminal would act on: C0 controls but tab and line feed, DEL, C1
// controls, U+2028 and U+2029.
FLOCKSCOPE_NO_COVERAGE void requireCleanUtf8(std::string_view page) {
  const char* p = page.data();
  const std::size_t n = page.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(p[i]);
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
    if (i + length > n) fail("truncated UTF-8 sequence in the page", page, i);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(p[i + k]);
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

// Checks every tag of `page`: each '<' must begin one.
FLOCKSCOPE_NO_COVERAGE void checkTags(std::string_view page) {
  std::size_t i = 0;
  while (i < page.size()) {
    i = page.data()[i] == '<' ? checkTag(page, i) : i + 1;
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
  if (containsScriptTag(page.data(), page.size())) fail("<script in the page");
  flockscope::fuzz::require(page.starts_with("<!DOCTYPE html>\n"), "the page lacks its doctype");
  flockscope::fuzz::require(page.ends_with("</html>\n"), "the page does not end with </html>");
  flockscope::fuzz::require(count(page, "<section class=\"account\"") == saved.accounts.size(),
                            "not one section for each account");
  requireCleanUtf8(page);
  checkTags(page);
  flockscope::fuzz::requireTerminalSafe(err.str(), "standard error");
  return 0;
}
