// The content of a Mastodon status: its text as shown and the links that
// are neither mentions nor hashtags, from real contents and hostile ones.
#include "api/mastodonContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace flockscope {
namespace {

// One row of the table: what goes into readStatusContent and exactly what has to come out. A row
// with no links still compares its empty list, so a link found where none is expected fails the
// test.
struct ContentCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Being a std::string, it can hold a NUL byte, which NulDropped needs; that row passes the
  // length 3, since a plain literal would end at the NUL.
  std::string html;
  std::string text;
  // Compared in order, so an outer link has to come before the one inside it, as in
  // LinkWithinLink.
  std::vector<std::string> links;
};

// A link as Mastodon writes one: the address shortened for display by spans
// the page hides.
constexpr char kGuardianLink[] =
    "https://www.theguardian.com/money/2019/dec/07/"
    "i-lost-my-193000-inheritance-with-one-wrong-digit-on-my-sort-code";

// Every tag opened is closed again, so the depth is exactly `depth` and the markup is well
// balanced. The opening tags all stand before `inner`: the 1020 of DeepNesting have to fit within
// the tag bound, or "deep" would never be reached.
std::string nested(int depth, std::string_view inner) {
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<span>";
  html += inner;
  for (int i = 0; i < depth; ++i) html += "</span>";
  return html;
}

// Built on the first call and kept until the program ends, so the reference returned stays valid.
const std::vector<ContentCase>& contentCases() {
  // Some literals are split right after a hex escape because the escape takes in every hex digit
  // that follows: "\xA9" and "2" written together would be read as one number, not as a byte and a
  // digit. Keep such splits when editing a row.
  static const std::vector<ContentCase> cases = {
      {"AServersParagraphsAndShortenedLink",
       "<p>&quot;I lost my inheritance with one wrong digit on my sort code&quot;</p><p><a "
       "href=\"https://www.theguardian.com/money/2019/dec/07/"
       "i-lost-my-193000-inheritance-with-one-wrong-digit-on-my-sort-code\" rel=\"nofollow "
       "noopener noreferrer\" target=\"_blank\"><span class=\"invisible\">https://www.</span><span "
       "class=\"ellipsis\">theguardian.com/money/2019/dec</span><span "
       "class=\"invisible\">/07/i-lost-my-193000-inheritance-with-one-wrong-digit-on-my-sort-code"
       "</span></a></p>",
       "\"I lost my inheritance with one wrong digit on my sort code\"\n\n" +
           std::string(kGuardianLink),
       {kGuardianLink}},
      {"MentionsAndHashtagsAreNoLinks",
       "<p><span class=\"h-card\" translate=\"no\"><a href=\"https://mastodon.social/@Gargron\" "
       "class=\"u-url mention\">@<span>Gargron</span></a></span> hello <a "
       "href=\"https://mastodon.social/tags/fediverse\" class=\"mention hashtag\" "
       "rel=\"tag\">#<span>fediverse</span></a> and <a href=\"https://example.org/tags/x\" "
       "rel=\"nofollow tag\">#x</a> see <a href=\"https://example.com/a\" "
       "class=\"mentioned\">it</a></p>",
       "@Gargron hello #fediverse and #x see it",
       {"https://example.com/a"}},
      {"LineBreaksAndParagraphs",
       "<p>one<br>two<br />three</p><p>four</p><p></p><p>five</p>",
       "one\ntwo\nthree\n\nfour\n\nfive",
       {}},
      {"BlankBetweenParagraphsIsDropped",
       "<p>a</p>\n  <p>b <b>c</b> <i>d</i></p>\n",
       "a\n\nb c d",
       {}},
      {"BlocksBeginLines",
       "<blockquote>q</blockquote><ul><li>one</li><li>two</li></ul><h2>h</h2>",
       "q\none\ntwo\nh",
       {}},
      {"NamedEntities",
       "&amp; &lt;b&gt; &apos; &eacute;&hellip; &NotNestedGreaterGreater; &fjlig; &NewLine;x",
       "& <b> ' \xC3\xA9\xE2\x80\xA6 \xE2\xAA\xA2\xCC\xB8 fj \nx",
       {}},
      {"EntitiesWithoutSemicolon",
       "&amp &copy2 &notit; &ampx",
       "& \xC2\xA9"
       "2 \xC2\xACit; &x",
       {}},
      {"UnknownEntityStays", "&nosuchentity; &#; &#x;", "&nosuchentity; &#; &#x;", {}},
      {"NumericEntities",
       "&#65;&#x42;&#X43; &#39;&#x1F600; &#128512;",
       "ABC '\xF0\x9F\x98\x80 \xF0\x9F\x98\x80",
       {}},
      {"HostileNumericEntities",
       "[&#0;][&#xD800;][&#x110000;][&#x80;][&#99999999999;]",
       "[\xEF\xBF\xBD][\xEF\xBF\xBD][\xEF\xBF\xBD][\xE2\x82\xAC][\xEF\xBF\xBD]",
       {}},
      {"EntitiesInAnAddress",
       "<a href=\"https://e.com/?a=1&amp;b=2&#x26;c=3\">x</a>",
       "x",
       {"https://e.com/?a=1&b=2&c=3"}},
      {"ScriptsStylesAndHeadAreNoText",
       "<title>t</title><script>alert(1)</script>seen<style>p{}</style><template>no</template>",
       "seen",
       {}},
      {"UnclosedAndStrayTags", "<p>a<b>b</p></i></a>c</div><p", "ab\n\nc", {}},
      {"CommentsAreNoText", "a<!-- b -->c<![CDATA[d]]>e", "ace", {}},
      {"LinksWithoutAddress", "<a>x</a><a href=\"\">y</a><a href=\" \">z</a>", "xyz", {" "}},
      {"LinkWithinLink",
       "<a href=\"https://a.example/\">1<a href=\"https://b.example/\">2</a></a>",
       "12",
       {"https://a.example/", "https://b.example/"}},
      {"InvalidUtf8Replaced",
       "a\xFF"
       "b\xC3",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       {}},
      {"NulDropped", std::string("a\0b", 3), "ab", {}},
      {"Empty", "", "", {}},
      {"OnlyMarkup", "<p> </p><br>", "", {}},
      {"DeepNesting", nested(1020, "deep"), "deep", {}},
  };
  return cases;
}

class ContentTest : public testing::TestWithParam<ContentCase> {};

// Both results come from a single reading, and neither check stops the test, so a broken case
// reports its text and its links together.
TEST_P(ContentTest, TextAndLinks) {
  const ContentCase& c = GetParam();
  StatusContent content = readStatusContent(c.html);
  EXPECT_EQ(content.text, c.text);
  EXPECT_EQ(content.links, c.links);
}

// Each row runs as a test of its own, so one failing content does not hide the others. The plain
// tests below share the suite's name but run once, without a row.
INSTANTIATE_TEST_SUITE_P(Contents, ContentTest, testing::ValuesIn(contentCases()),
                         [](const testing::TestParamInfo<ContentCase>& tested) {
                           return std::string(tested.param.name);
                         });

// Past kMaxContentBytes nothing is read, and the cut never splits a
// character.
TEST(ContentTest, ALongContentIsReadToItsBound) {
  // One byte a character, so the cut can fall exactly on the bound and the text keeps all
  // kMaxContentBytes of it.
  std::string ascii(kMaxContentBytes + 100, 'a');
  EXPECT_EQ(readStatusContent(ascii).text, std::string(kMaxContentBytes, 'a'));
  // The single "a" moves the two-byte characters to odd offsets, so an even bound falls in the
  // middle of one. With a bound of 10, "a" and four characters make 9 bytes and the fifth would
  // need 11, hence the bound less one below.
  std::string accented = "a";
  while (accented.size() < kMaxContentBytes + 10) accented += "\xC3\xA9";
  std::string text = readStatusContent(accented).text;
  EXPECT_EQ(text.size(), kMaxContentBytes - 1);
  // Half a character left at the end would show up as U+FFFD, as the lone \xC3 does in
  // InvalidUtf8Replaced.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no character is cut in two";
}

// Whether `text` is well-formed UTF-8.
bool isWellFormed(std::string_view text) {
  // Moves on by whole characters, so `at` is at a first byte each time round; an empty text passes
  // without a step.
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The first byte gives the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. Bytes from 0x80
    // to 0xC1 also get 2 here, but the next check refuses them.
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // A first byte below 0xC2 is a stray continuation byte or starts an overlong form, and one
    // above 0xF4 lies past U+10FFFF. The length has to be checked before the loop, which reads the
    // following bytes without looking at the end.
    if ((byte >= 0x80 && byte < 0xC2) || byte > 0xF4 || at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      // Continuation bytes have the form 10xxxxxx, so the top two bits are compared.
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

// Past kMaxContentTags tags nothing is read: thousands of formatting tags
// left open cost the parser the square of their number.
TEST(ContentTest, AContentIsReadToItsTagBound) {
  std::string lines = "<p>";
  // The opening <p> uses up one tag, which leaves kMaxContentTags - 1 line breaks. A "w" stands
  // before each of those and one more before the first tag past the bound, so the letters number
  // kMaxContentTags and the newlines one less.
  for (int i = 0; i < 3000; ++i) lines += "w<br>";
  std::string text = readStatusContent(lines).text;
  EXPECT_EQ(std::ranges::count(text, 'w'), static_cast<long>(kMaxContentTags));
  EXPECT_EQ(std::ranges::count(text, '\n'), static_cast<long>(kMaxContentTags) - 1);
  std::string open_tags;
  // Exactly as many tags as are read, none of them closed. "seen" comes after the last one allowed
  // and is kept; the next <b> is one too many, so "unseen" is lost with it.
  for (std::size_t i = 0; i < kMaxContentTags; ++i) open_tags += i % 2 == 0 ? "<b>" : "<i>";
  EXPECT_EQ(readStatusContent(open_tags + "seen<b>unseen").text, "seen");
}

// A numeric reference too large for the parser's arithmetic still gives
// well-formed text, in the content and in an address.
TEST(ContentTest, HugeNumericReferencesGiveWellFormedText) {
  // 44 hex digits, or 176 bits, more than a 64-bit integer can hold. The test does not fix which
  // character comes out, only that the result is well formed.
  std::string huge = "&#x1F6" + std::string(40, '8') + "0;";
  StatusContent content = readStatusContent("<p>caf&eacute; " + huge +
                                            "</p><a href=\"https://e.example/" + huge + "\">x</a>");
  EXPECT_TRUE(isWellFormed(content.text)) << content.text;
  // Shows that the text before the reference is kept, so an empty result would not pass.
  EXPECT_TRUE(content.text.starts_with("caf\xC3\xA9 ")) << content.text;
  // Has to stop the test on failure, since links[0] is read next.
  ASSERT_EQ(content.links.size(), 1u);
  EXPECT_TRUE(isWellFormed(content.links[0])) << content.links[0];
}

}  // namespace
}  // namespace flockscope
