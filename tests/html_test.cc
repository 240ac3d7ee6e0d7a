// Escaping for HTML, safe links and the page frame.
#include "output/html.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope::html {
namespace {

// Feeds raw strings through the escaping, link, shortening, table and page functions and compares
// the results with the exact bytes expected, so a change of one space or entity in the output
// breaks a case here. Links, table cells, headings and titles are expected to follow the text
// escaping that the first test pins down row by row, so a change to that rule shows up in the
// later tests too. The append functions add to a string the caller holds. The tests share no state
// and can run in any order.
TEST(HtmlEscapeTest, HostileTextIsShownNotInterpreted) {
  // A literal such as "\xbf" "b" is split because a hex escape takes in every hex digit that
  // follows it; joined, \xbfb would be one escape too large for a char. The row that starts with a
  // NUL gives its length, 6, since a plain literal would end at that first byte and come out
  // empty.
  struct Case {
    // The two expected forms differ in one row only: tab and newline stay as they are in text but
    // become &#9; and &#10; in an attribute. A broken sequence must not swallow what follows it:
    // in "\xe2\x80<" the first two bytes give one U+FFFD and the '<' is still escaped.
    std::string raw, text, attribute;
  } cases[] = {
      {"plain \xc3\xa9 \xf0\x9f\x90\xa6", "plain \xc3\xa9 \xf0\x9f\x90\xa6",
       "plain \xc3\xa9 \xf0\x9f\x90\xa6"},
      {"</title><script>alert(1)</script>", "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
       "&lt;img src=x onerror=alert(1)&gt;"},
      {"a\" onmouseover='x' b", "a&quot; onmouseover=&#39;x&#39; b",
       "a&quot; onmouseover=&#39;x&#39; b"},
      {"&amp; &#60;", "&amp;amp; &amp;#60;", "&amp;amp; &amp;#60;"},
      {"tab\tline\nend", "tab\tline\nend", "tab&#9;line&#10;end"},
      // A terminal title sequence and other C0 controls.
      {"\x1b]0;owned\x07\r", "\\x1b]0;owned\\x07\\x0d", "\\x1b]0;owned\\x07\\x0d"},
      {std::string("\0\x01\x0b\x0c\x1f\x7f", 6), "\\x00\\x01\\x0b\\x0c\\x1f\\x7f",
       "\\x00\\x01\\x0b\\x0c\\x1f\\x7f"},
      // C1 controls, the line and paragraph separators; U+00A0 and U+2027 kept.
      {"\xc2\x85\xc2\x9b\xc2\x80\xc2\xa0", "\\u0085\\u009b\\u0080\xc2\xa0",
       "\\u0085\\u009b\\u0080\xc2\xa0"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9\xe2\x80\xa7",
       "a\\u2028b\\u2029\xe2\x80\xa7", "a\\u2028b\\u2029\xe2\x80\xa7"},
      // Invalid UTF-8: one U+FFFD per maximal ill-formed part.
      {"\xc2", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"a\x80\xbf"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"\xe2\x80<", "\xef\xbf\xbd&lt;", "\xef\xbf\xbd&lt;"},                 // truncated, then '<'
      {"\xc0\xbc", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong '<'
      {"\xe0\x80\xbc", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong, three bytes
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xf0\x9f\x90", "\xef\xbf\xbd", "\xef\xbf\xbd"},      // a cut-off emoji
      {"\xfe\xff", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF is valid
      // Bidirectional controls and zero-width characters, shown; the
      // right-to-left mark and Hebrew letters kept.
      {"@mallory\xe2\x80\xae, @victim", "@mallory\\u202e, @victim", "@mallory\\u202e, @victim"},
      {"\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202d\\u2066\\u2069",
       "\\u202a\\u202d\\u2066\\u2069"},
      {"a\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf", "a\\u200b\\u200d\\u2060\\ufeff",
       "a\\u200b\\u200d\\u2060\\ufeff"},
      {"\xe2\x80\x8f\xd7\xa9\xd7\x9c", "\xe2\x80\x8f\xd7\xa9\xd7\x9c",
       "\xe2\x80\x8f\xd7\xa9\xd7\x9c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeText(c.raw), c.text) << c.raw;
    EXPECT_EQ(escapeAttribute(c.raw), c.attribute) << c.raw;
    // Starting from "x" shows that appendText keeps what the string already held; from an empty
    // string, a version that replaced the content would pass as well.
    std::string appended = "x";
    appendText(appended, c.raw);
    EXPECT_EQ(appended, "x" + c.text);
  }
}

// A post keeps its zero-width characters (a family emoji is joined by
// U+200D) but shows its bidirectional controls; a text from a source is
// put in its own isolate.
TEST(HtmlEscapeTest, PostTextAndIsolatedText) {
  struct Case {
    std::string raw, post, isolated;
  } cases[] = {
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
       "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7",
       "<bdi>\xf0\x9f\x91\xa9\\u200d\xf0\x9f\x91\xa7</bdi>"},
      {"x\xe2\x80\xae<b>", "x\\u202e&lt;b&gt;", "<bdi>x\\u202e&lt;b&gt;</bdi>"},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "<bdi>\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d</bdi>"},
  };
  for (const Case& c : cases) {
    std::string post, isolated;
    appendPostText(post, c.raw);
    appendIsolated(isolated, c.raw);
    EXPECT_EQ(post, c.post);
    EXPECT_EQ(isolated, c.isolated);
  }
}

// The set has 16 bytes, so the loops try 16 × 16 = 256 pairs, each through both functions. The
// length is given because the NUL at index 5 would otherwise end the string. Tab and newline have
// to stay out of the set: escapeText keeps them, and they would fail the lower bound of 0x20.
TEST(HtmlEscapeTest, OutputNeverHoldsMarkupOrControls) {
  // Every single byte and every pair of bytes from a set of dangerous ones.
  const std::string bytes = std::string("<>&\"'\x00\x1b\x7f\x80\xc2\x85\xe2\xa8\xed\xf4\xff", 16);
  for (char a : bytes) {
    for (char b : bytes) {
      const std::string raw = {a, b};
      for (const std::string& out : {escapeText(raw), escapeAttribute(raw)}) {
        for (char c : out) {
          // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
          // fail the test against 0x20.
          const auto byte = static_cast<unsigned char>(c);
          // '&' is not tested for, because escapes such as &lt; begin with it.
          EXPECT_TRUE(c != '<' && c != '>' && c != '"' && c != '\'' && byte >= 0x20 && byte != 0x7f)
              << "raw " << raw << " gave " << out;
        }
        // These two bytes are U+0085, a C1 control. Each passes the check above by itself, so the
        // pair has to be searched for.
        EXPECT_EQ(out.find("\xc2\x85"), std::string::npos) << out;
      }
    }
  }
}

TEST(HtmlLinkTest, OnlyHttpAddressesBecomeLinks) {
  struct Case {
    // An empty text means the address itself is shown. Blanks around an address are trimmed and
    // its case is kept, but a blank, control or non-ASCII character inside makes it plain text. A
    // refused address with a text of its own leaves only that text, as "click" shows.
    std::string url, text, markup;
  } cases[] = {
      {"https://example.com/a?b=1&c=2", "",
       "<a href=\"https://example.com/a?b=1&amp;c=2\" rel=\"noopener noreferrer\">"
       "https://example.com/a?b=1&amp;c=2</a>"},
      {"  HTTP://Example.com/\n", "Example <b>",
       "<a href=\"HTTP://Example.com/\" rel=\"noopener noreferrer\">Example &lt;b&gt;</a>"},
      {"hTTpS://x.test/\"onmouseover=\"alert(1)", "x",
       "<a href=\"hTTpS://x.test/&quot;onmouseover=&quot;alert(1)\" "
       "rel=\"noopener noreferrer\">x</a>"},
      {"https://x.test/'q'", "",
       "<a href=\"https://x.test/&#39;q&#39;\" rel=\"noopener noreferrer\">"
       "https://x.test/&#39;q&#39;</a>"},
      // Everything else is text.
      {"javascript:alert(1)", "", "javascript:alert(1)"},
      {" JaVaScRiPt:alert(1)", "click", "click"},
      {"java\tscript:alert(1)", "", "java\tscript:alert(1)"},
      {"data:text/html,<script>alert(1)</script>", "",
       "data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"vbscript:msgbox(1)", "", "vbscript:msgbox(1)"},
      {"//evil.test/x", "", "//evil.test/x"},
      {"/relative/path", "", "/relative/path"},
      {"example.com", "", "example.com"},
      {"ftp://example.com/", "", "ftp://example.com/"},
      {"https:example.com", "", "https:example.com"},
      {"https://", "", "https://"},
      {"https:///x", "", "https:///x"},
      {"httpsx://example.com", "", "httpsx://example.com"},
      {"https://exa mple.com", "", "https://exa mple.com"},
      {"https://example.com/\x1b]0;x\x07", "", "https://example.com/\\x1b]0;x\\x07"},
      {"https://example.com/\xe2\x80\xa8", "", "https://example.com/\\u2028"},
      {"https://ex\xc3\xa4mple.com/", "", "https://ex\xc3\xa4mple.com/"},
      {"https://example.com/\x80", "", "https://example.com/\xef\xbf\xbd"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link(c.url, c.text), c.markup) << c.url;
    // Escaped text cannot begin with '<', so this prefix marks exactly the rows that expect a
    // link. safeHttpUrl must refuse the same addresses by returning an empty string.
    const bool isLink = c.markup.starts_with("<a ");
    EXPECT_EQ(safeHttpUrl(c.url).empty(), !isLink) << c.url;
  }
}

TEST(HtmlShortenedTest, CutsByCodePointsAndRepairs) {
  struct Case {
    std::string raw;
    // The limit counts code points, not bytes, and the ellipsis takes one of them: four two-byte
    // letters with a limit of 3 give two letters and the ellipsis. A stray byte counts as the one
    // U+FFFD it turns into. A limit of 0 gives nothing, not even the ellipsis.
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\xe2\x80\xa6"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xe2\x80\xa6"},
      {"\x80\x80\x80\x80\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xe2\x80\xa6"},
      {"a\xf0\x9f\x90", 5, "a\xef\xbf\xbd"},
      {"abc", 0, ""},
      {"", 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shortened(c.raw, c.limit), c.shown) << c.raw;
}

TEST(HtmlTableTest, CellsEscapedNumbersMarked) {
  // The last member lists number columns by index from zero, so {1} puts the "num" class on the
  // second column, in its heading as well as its cells.
  const Table t = {
      "Top <words>", {"word", "count"}, {{"<script>alert(1)</script>", "12"}, {"a&b", "3"}}, {1}};
  EXPECT_EQ(table(t),
            "<table><caption>Top &lt;words&gt;</caption>\n"
            "<thead><tr><th scope=\"col\">word</th><th scope=\"col\" class=\"num\">count</th>"
            "</tr>\n</thead>\n<tbody>\n"
            "<tr><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td class=\"num\">12</td></tr>\n"
            "<tr><td>a&amp;b</td><td class=\"num\">3</td></tr>\n"
            "</tbody></table>\n");
  // Without a caption or headings those elements are left out, but the body element is still
  // written.
  EXPECT_EQ(table({}), "<table>\n<tbody>\n</tbody></table>\n");
}

TEST(HtmlPageTest, FrameHoldsPolicyTitleAndStyle) {
  // The body goes in as markup, which is why section has to escape its own heading. In the style,
  // each '<' becomes the CSS escape \3c, whose trailing space ends it, so "</style>" cannot close
  // the element early.
  const std::string out = page({.title = "</title><script>alert(1)</script>",
                                .body = section("top", "Top & <b>", "<p>x</p>\n"),
                                .style = "p{color:red}</style><script>x</script>",
                                .lang = "en\"x"});
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n<html lang=\"en&quot;x\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; img-src data:\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n"
            "<meta name=\"referrer\" content=\"no-referrer\">\n"
            "<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>\n"
            "<style>p{color:red}\\3c /style>\\3c script>x\\3c /script></style>\n"
            "</head>\n<body>\n<main>\n"
            "<section id=\"top\">\n<h2>Top &amp; &lt;b&gt;</h2>\n<p>x</p>\n</section>\n"
            "</main>\n</body>\n</html>\n");
  // The page's own style has colours for both schemes and an A4 print layout.
  const std::string_view style = pageStyle();
  // Both searches depend on the style being written without blanks after its colons and before its
  // braces.
  EXPECT_NE(style.find("prefers-color-scheme:dark"), std::string_view::npos);
  EXPECT_NE(style.find("@page{size:A4"), std::string_view::npos);
  EXPECT_NE(page({.title = "t", .body = "", .style = std::string(style)}).find("@media print"),
            std::string::npos);
}

}  // namespace
}  // namespace flockscope::html
