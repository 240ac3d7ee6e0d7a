// Building blocks of the HTML report.
#include "output/html.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/terminalText.h"

namespace flockscope::html {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

// The length of the well-formed UTF-8 sequence at the start of `text` (and
// its code point in `codePoint`), or 0 with `bad` set to the length of the
// maximal ill-formed part there (at least 1): the bytes that began a
// sequence validly before it broke off.
std::size_t decodeOne(std::string_view text, char32_t& codePoint, std::size_t& bad) {
  // `text` must not be empty, since its first byte is read without a test; both callers loop only
  // while text is left.
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    codePoint = b0;
    return 1;
  }
  std::size_t length = 0;
  // Four lead bytes narrow this range. After 0xe0 the second byte must be at least 0xa0, so
  // "\xe0\x80\x80", an overlong U+0000, fails at its second byte with `bad` at 1.
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  char32_t value = 0;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so they fall to the last branch
  // together with stray continuation bytes and the bytes above 0xf4, each ill-formed by itself.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
    value = b0 & 0x1fu;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    value = b0 & 0x0fu;
    if (b0 == 0xe0) low = 0xa0;   // no overlong forms
    if (b0 == 0xed) high = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    value = b0 & 0x07u;
    if (b0 == 0xf0) low = 0x90;   // no overlong forms
    if (b0 == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The text ends inside a sequence: what is there, "\xe2\x82" for one, is a single ill-formed
    // part of two bytes and so becomes one U+FFFD.
    if (i >= text.size()) {
      bad = i;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool fits = i == 1 ? byte >= low && byte <= high : isContinuation(byte);
    if (!fits) {
      // The byte that does not fit is left out of the count and is decoded afresh as the next
      // start. So "\xe2<" gives U+FFFD and then an escaped '<', where counting it would swallow
      // the '<'.
      bad = i;
      return 0;
    }
    // Each continuation byte adds six bits: "\xe2\x80\xa6" starts with 2, goes to 0x80 and ends as
    // 0x2026.
    value = (value << 6) | (byte & 0x3fu);
  }
  codePoint = value;
  return length;
}

// "\\x" and the two hex digits of a byte.
void appendByteEscape(std::string& out, unsigned value) {
  out += "\\x";
  appendHex(out, static_cast<unsigned char>(value));
}

// "\\u" and the four hex digits of a code point below U+10000.
void appendCodePointEscape(std::string& out, unsigned value) {
  out += "\\u";
  // High byte first: 0x202e is written as 20, then 2e. A code point above U+FFFF would lose its
  // upper bits in the cast.
  appendHex(out, static_cast<unsigned char>(value >> 8));
  appendHex(out, static_cast<unsigned char>(value & 0xffu));
}

// Where escaped text goes: an attribute also turns tab and line feed into
// character references; a post's text keeps its zero-width characters.
enum class Place { kText, kPost, kAttribute };

// Whether `codePoint` is written as "\uHHHH" where `place` is.
bool shownAsCodePoint(char32_t codePoint, Place place) {
  // Whatever is accepted here goes to appendCodePointEscape, so it has to lie below U+10000.
  return (codePoint >= 0x80 && codePoint <= 0x9f) || codePoint == 0x2028 || codePoint == 0x2029 ||
         isBidiControl(codePoint) || (place != Place::kPost && isZeroWidth(codePoint));
}

// Escapes `text` for `place`.
void appendEscaped(std::string& out, std::string_view text, Place place) {
  const bool inAttribute = place == Place::kAttribute;
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    std::size_t bad = 0;
    const std::size_t length = decodeOne(text, codePoint, bad);
    // This comes before the switch because a failed decode leaves `codePoint` at 0, which would
    // print as a NUL, and a length of 0 would never move the loop on. `bad` is at least 1, so the
    // loop ends.
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(bad);
      continue;
    }
    switch (codePoint) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += inAttribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += inAttribute ? "&#10;" : "\n";
        break;
      default:
        // Tab and line feed had their cases above, but a carriage return does arrive here and
        // shows as "\x0d" in every place.
        if (codePoint < 0x20 || codePoint == 0x7f) {
          appendByteEscape(out, static_cast<unsigned>(codePoint));
        } else if (shownAsCodePoint(codePoint, place)) {
          appendCodePointEscape(out, static_cast<unsigned>(codePoint));
        } else {
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
}

// Vertical tab is not in the set, so safeHttpUrl does not trim it and then refuses the address for
// holding a control.
bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Colours are custom properties, so the dark and print rules can change them in one place. The
// print rule that shows a link's address after it holds a '<', which pageStart writes as "\3c ";
// the blank belongs to the CSS escape, so the printed text is unchanged.
constexpr std::string_view kPageStyle = R"css(
:root{color-scheme:light dark;--fg:#1b1f24;--bg:#ffffff;--muted:#57606a;--rule:#d0d7de;--stripe:#f6f8fa;--link:#0550ae}
@media (prefers-color-scheme:dark){:root{--fg:#e6edf3;--bg:#0d1117;--muted:#9198a1;--rule:#30363d;--stripe:#161b22;--link:#58a6ff}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
main{max-width:60rem;margin:0 auto;padding:1rem 1.25rem 3rem}
h1{font-size:1.6rem;margin:.5rem 0 1rem}
h2{font-size:1.2rem;margin:2rem 0 .6rem;padding-bottom:.2rem;border-bottom:1px solid var(--rule)}
a{color:var(--link);overflow-wrap:anywhere}
p,li,td,th,caption{overflow-wrap:anywhere}
.muted{color:var(--muted)}
table{border-collapse:collapse;width:100%;margin:.5rem 0 1rem;font-size:.9rem}
caption{text-align:left;font-weight:600;padding:.3rem 0}
th,td{padding:.25rem .5rem;border-bottom:1px solid var(--rule);text-align:left;vertical-align:top}
th{font-weight:600}
tbody tr:nth-child(even){background:var(--stripe)}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
svg{display:block;width:100%;height:auto;max-width:100%}
svg.chart{margin:.5rem 0 1.5rem}
@page{size:A4;margin:15mm}
@media print{:root{--fg:#000;--bg:#fff;--muted:#444;--rule:#999;--stripe:#f2f2f2;--link:#000}
body{font-size:10pt}main{max-width:none;padding:0}
section,figure,table,svg{break-inside:avoid}h2{break-after:avoid}
a[href]::after{content:" <" attr(href) ">";font-size:.85em;color:var(--muted)}}
)css";

}  // namespace

void appendText(std::string& out, std::string_view text) { appendEscaped(out, text, Place::kText); }

void appendPostText(std::string& out, std::string_view text) {
  appendEscaped(out, text, Place::kPost);
}

void appendIsolated(std::string& out, std::string_view text) {
  out += "<bdi>";
  appendText(out, text);
  out += "</bdi>";
}

std::string escapeText(std::string_view text) {
  std::string out;
  appendText(out, text);
  return out;
}

void appendAttribute(std::string& out, std::string_view value) {
  appendEscaped(out, value, Place::kAttribute);
}

std::string escapeAttribute(std::string_view value) {
  std::string out;
  appendAttribute(out, value);
  return out;
}

std::string safeHttpUrl(std::string_view url) {
  while (!url.empty() && isAsciiWhitespace(url.front())) url.remove_prefix(1);
  while (!url.empty() && isAsciiWhitespace(url.back())) url.remove_suffix(1);
  // Runs on the trimmed text, so a blank found here is an inner one. A host or path beyond ASCII
  // has to arrive already encoded.
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return {};
  }
  std::size_t rest = 0;
  if (startsWithIgnoringAsciiCase(url, "https://")) {
    rest = 8;
  } else if (startsWithIgnoringAsciiCase(url, "http://")) {
    rest = 7;
  } else {
    return {};
  }
  // A host must follow: "https:///x" and "https://" lead nowhere.
  if (rest >= url.size() || url[rest] == '/' || url[rest] == '\\') return {};
  // Only the ends were trimmed: the scheme keeps its case, and '&' or '"' inside stays raw, so a
  // caller writing this into markup still has to escape it.
  return std::string(url);
}

std::string shortened(std::string_view text, std::size_t maxCodePoints) {
  std::string out;
  // The cut below waits for `count` + 1 to equal the limit, which 0 never meets, so without this
  // line the text would come back whole.
  if (maxCodePoints == 0) return out;
  std::size_t count = 0;
  while (!text.empty()) {
    char32_t codePoint = 0;
    std::size_t bad = 0;
    const std::size_t length = decodeOne(text, codePoint, bad);
    // Before filling the last place, this looks whether anything follows. With a limit of 3, "abc"
    // comes back whole, while "abcd" reaches 'c' with two bytes left and becomes "ab…".
    if (count + 1 == maxCodePoints && text.size() > (length == 0 ? bad : length)) {
      out += "\xe2\x80\xa6";  // more follows: end in U+2026
      return out;
    }
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(bad);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
    ++count;
  }
  return out;
}

std::string link(std::string_view url, std::string_view text) {
  const std::string safe = safeHttpUrl(url);
  const std::string_view shown = text.empty() ? url : text;
  // With no text, a refused address is shown as it was given, an accepted one below in its trimmed
  // form.
  if (safe.empty()) return escapeText(shown);
  std::string out = "<a href=\"";
  appendAttribute(out, safe);
  out += "\" rel=\"noopener noreferrer\">";
  appendText(out, text.empty() ? std::string_view(safe) : text);
  out += "</a>";
  return out;
}

std::string table(const Table& table) {
  auto isNumeric = [&](std::size_t column) {
    for (std::size_t n : table.numericColumns) {
      if (n == column) return true;
    }
    return false;
  };
  auto appendRow = [&](std::string& out, const std::vector<std::string>& cells,
                       std::string_view cellTag) {
    out += "<tr>";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out += '<';
      out += cellTag;
      if (cellTag == "th") out += " scope=\"col\"";
      if (isNumeric(i)) out += " class=\"num\"";
      out += '>';
      appendText(out, cells[i]);
      out += "</";
      out += cellTag;
      out += '>';
    }
    out += "</tr>\n";
  };
  std::string out = "<table>";
  if (!table.caption.empty()) {
    out += "<caption>";
    appendText(out, table.caption);
    out += "</caption>";
  }
  out += '\n';
  if (!table.header.empty()) {
    out += "<thead>";
    appendRow(out, table.header, "th");
    out += "</thead>\n";
  }
  out += "<tbody>\n";
  for (const auto& row : table.rows) appendRow(out, row, "td");
  out += "</tbody></table>\n";
  return out;
}

std::string section(std::string_view id, std::string_view heading, std::string_view body) {
  std::string out = "<section id=\"";
  appendAttribute(out, id);
  out += "\">\n<h2>";
  appendText(out, heading);
  out += "</h2>\n";
  out += body;
  out += "</section>\n";
  return out;
}

std::string_view pageStyle() { return kPageStyle; }

std::string pageStart(const Page& page) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"";
  appendAttribute(out, page.lang);
  // HTML wants the charset declared within the first 1024 bytes, so it comes before the title,
  // whose length is open.
  out += "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  // A policy in a meta element governs only what comes after it, hence its place ahead of the
  // style element. It is written raw, which works as long as it holds single quotes and no double
  // ones.
  out += kContentSecurityPolicy;
  out += "\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  appendText(out, page.title);
  out += "</title>\n<style>";
  for (char c : page.style) {
    // The style ends at the first "</style"; CSS reads "\3c " as '<'.
    if (c == '<') {
      out += "\\3c ";
    } else {
      out += c;
    }
  }
  out += "</style>\n</head>\n<body>\n<main>\n";
  return out;
}

std::string_view pageEnd() { return "</main>\n</body>\n</html>\n"; }

std::string page(const Page& page) {
  std::string out = pageStart(page);
  out += page.body;
  out += pageEnd();
  return out;
}

}  // namespace flockscope::html
