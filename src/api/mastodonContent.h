// The content of a Mastodon status, which the server gives as HTML: the
// plain text it shows, for the words, and the addresses it links to.
#ifndef FLOCKSCOPE_API_MASTODON_CONTENT_H_
#define FLOCKSCOPE_API_MASTODON_CONTENT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flockscope {

// The most of a status's content that is read, in bytes and in tags: they
// keep the cost of a hostile content (formatting tags left open cost the
// parser their square) to milliseconds.
inline constexpr std::size_t kMaxContentBytes = 32u << 10;
inline constexpr std::size_t kMaxContentTags = 2048;  // the "<" after them ends it

// What a status's content says.
struct StatusContent {
  std::string text;                // as shown, with its line breaks
  std::vector<std::string> links;  // the href of each link that is no mention or hashtag
};

// The text and links of `html`, read as a browser's HTML parser reads it
// within the bounds above, well-formed UTF-8, as its definition says: line
// breaks and paragraphs kept, tags dropped, entities decoded.
StatusContent readStatusContent(std::string_view html);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_MASTODON_CONTENT_H_
