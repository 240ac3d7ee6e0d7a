// Building blocks of the HTML report: escaping of text and attribute values,
// links that only ever point to http(s) addresses, and the one page frame
// (a content security policy that forbids every script and every fetch, the
// style inline) that the report is written into.
#ifndef FLOCKSCOPE_OUTPUT_HTML_H_
#define FLOCKSCOPE_OUTPUT_HTML_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope::html {

// The page's content security policy: nothing may be loaded or run but the
// inline style and images given as data: addresses.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:";

// Appends `text` to `out` as the content of an HTML text node: & < > " '
// as character references; the controls U+0000-U+0008, U+000B-U+001F and
// U+007F written visibly as "\xHH", the C1 controls U+0080-U+009F, the
// separators U+2028, U+2029, the bidirectional controls U+202A-U+202E,
// U+2066-U+2069 and the zero-width characters U+200B-U+200D, U+2060,
// U+FEFF as "\uHHHH" (lowercase hex digits), so that no text reorders what
// follows it and names that differ look different; every
// invalid UTF-8 sequence (each maximal ill-formed part of it: stray
// continuation bytes, truncated, overlong or surrogate forms, values above
// U+10FFFF) as one U+FFFD. Tab and line feed are kept.
void appendText(std::string& out, std::string_view text);
std::string escapeText(std::string_view text);

// As appendText for the text of a post, whose zero-width characters (the
// joiners of emoji sequences among them) are kept as they are.
void appendPostText(std::string& out, std::string_view text);

// `<bdi>`, appendText(text), `</bdi>`: a text from a source in its own
// isolate, so that its direction cannot reorder the text beside it, and a
// right-to-left name still reads right to left.
void appendIsolated(std::string& out, std::string_view text);

// As appendText, for a value written between double quotes in an attribute;
// tab and line feed too become character references, so that the value
// stays on one line and arrives unchanged.
void appendAttribute(std::string& out, std::string_view value);
std::string escapeAttribute(std::string_view value);

// `url` without its leading and trailing ASCII whitespace when what is left
// is an absolute http: or https: address (the scheme in any case, then
// "//" and a host) made only of printable ASCII; "" for anything else:
// javascript:, data:, vbscript: and every other scheme, relative and
// scheme-less addresses, addresses with controls, inner whitespace or
// bytes beyond ASCII.
std::string safeHttpUrl(std::string_view url);

// `text` as well-formed UTF-8 (each ill-formed part as U+FFFD) of at most
// `maxCodePoints` code points: when longer, cut so that its last code point
// is "…" (U+2026). Not escaped.
std::string shortened(std::string_view text, std::size_t maxCodePoints);

// A link to `url` showing `text` (the address itself when `text` is
// empty): `<a href="URL" rel="noopener noreferrer">TEXT</a>` when
// safeHttpUrl accepts the address, else only the escaped text, never a link.
std::string link(std::string_view url, std::string_view text = {});

// A table of text: `caption`, one header row, then `rows` (every cell
// text escaped). Columns whose index is in `numericColumns` get the class
// "num" (right-aligned by the page's style).
struct Table {
  std::string caption;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> numericColumns;
};
std::string table(const Table& table);

// `<section id="ID"><h2>HEADING</h2>BODY</section>`, the body the caller's
// markup, the id and heading escaped.
std::string section(std::string_view id, std::string_view heading, std::string_view body);

// The page's own style: light and dark colours by the reader's preference,
// text, sections and tables that fit an A4 page when printed. The charts'
// colours are svg::chartStyle(), added by the caller.
std::string_view pageStyle();

// A whole page: the doctype, <html lang>, a head with the charset, the
// content security policy, the viewport and colour-scheme metadata, the
// escaped title and `style` inline (every '<' in it written as the CSS
// escape "\3c ", so that it cannot end the element), then `body` (the
// caller's markup) inside <body><main>.
struct Page {
  std::string title;
  std::string body;
  std::string style;
  std::string lang = "en";
};
std::string page(const Page& page);

// What page() writes before the body of `page` (whose body is not read), and
// what it writes after the body, so that a page can be written in pieces.
std::string pageStart(const Page& page);
std::string_view pageEnd();

}  // namespace flockscope::html

#endif  // FLOCKSCOPE_OUTPUT_HTML_H_
