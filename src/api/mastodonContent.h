// The content of a Mastodon status, which the server gives as HTML: the
// plain text it shows, for the words, and the addresses it links to.
#ifndef FLOCKSCOPE_API_MASTODON_CONTENT_H_
#define FLOCKSCOPE_API_MASTODON_CONTENT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope {

// The most of a status's content that is read, in bytes and in tags; the
// rest is left out. A server writes a few kilobytes and some dozens of tags;
// the bounds keep a hostile content (thousands of formatting tags left open,
// whose cost to an HTML parser grows with their square) to a few
// milliseconds, and a page of the largest ones to some tenths of a second.
inline constexpr std::size_t kMaxContentBytes = 32u << 10;
inline constexpr std::size_t kMaxContentTags = 2048;

// What a status's content says.
struct StatusContent {
  std::string text;                // as shown, with its line breaks
  std::vector<std::string> links;  // the href of each link that is no mention or hashtag
};

// Reads `html` (its first kMaxContentBytes, up to its kMaxContentTags + 1st
// "<") as the HTML parser of a browser
// does, every character reference decoded and invalid UTF-8 replaced (the
// text and links are well-formed UTF-8):
// `<br>` is a line break and paragraphs are separated by an empty line;
// other block elements (headings, quotes, list items) begin a line of their
// own; every other tag is dropped and its text kept, a link's text as the
// HTML holds it (the parts a server hides included); the text of the head,
// scripts, styles and templates is left out. White space that is alone between
// blocks is dropped, and so are the blanks and line breaks the text begins
// and ends with. A link counts unless its class holds "mention" or
// "hashtag" or its rel holds "tag", as the server marks them; links without
// an href, or with an empty one, are left out.
StatusContent readStatusContent(std::string_view html);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_MASTODON_CONTENT_H_
