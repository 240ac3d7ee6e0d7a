#include "api/mastodonContent.h"

#include <gumbo.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace flockscope {
namespace {

// How a tag breaks the text around it.
enum class Break : unsigned char { kNone, kLine, kParagraph };

Break breakOf(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
      return Break::kParagraph;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
      return Break::kLine;
    default:
      return Break::kNone;
  }
}

// Whether the text of elements `tag` is no text shown: the head's, a
// script's, a style's, a template's.
bool isHidden(GumboTag tag) {
  return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE ||
         tag == GUMBO_TAG_TEMPLATE;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Ends `text` with `breaks` line breaks at least, where it holds anything.
void breakLines(std::string& text, Break breaks) {
  if (breaks == Break::kNone || text.empty()) return;
  std::size_t wanted = breaks == Break::kParagraph ? 2 : 1;
  std::size_t ending = 0;
  while (ending < text.size() && text[text.size() - 1 - ending] == '\n') ++ending;
  if (ending < wanted) text.append(wanted - ending, '\n');
}

// Whether the space-separated list of `attribute` of `element` holds `token`.
bool attributeHolds(const GumboElement& element, const char* attribute, std::string_view token) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, attribute);
  if (found == nullptr) return false;
  std::string_view list = found->value;
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && isBlank(list[at])) ++at;
    std::size_t end = at;
    while (end < list.size() && !isBlank(list[end])) ++end;
    if (list.substr(at, end - at) == token) return true;
    at = end;
  }
  return false;
}

// The href of the link `element`, when it is a link that counts.
void addLink(const GumboElement& element, std::vector<std::string>& links) {
  const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
  if (href == nullptr || *href->value == '\0') return;
  if (attributeHolds(element, "class", "mention") || attributeHolds(element, "class", "hashtag") ||
      attributeHolds(element, "rel", "tag")) {
    return;
  }
  links.emplace_back(href->value);
}

// The text of `text` appended, white space alone only within a line.
void addText(std::string_view text, bool blank, std::string& out) {
  if (blank && (out.empty() || out.back() == '\n')) return;
  out.append(text);
}

// Walks the tree under `root` in document order, without recursion, as a
// content may nest its elements deep.
void readTree(const GumboNode* root, StatusContent& content) {
  struct Open {
    const GumboNode* node;
    unsigned next_child;
  };
  std::vector<Open> open{{root, 0}};
  while (!open.empty()) {
    Open& top = open.back();
    const GumboElement& element = top.node->v.element;
    if (top.next_child == element.children.length) {
      breakLines(content.text, breakOf(element.tag));
      open.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(element.children.data[top.next_child++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
        addText(child->v.text.text, false, content.text);
        break;
      case GUMBO_NODE_WHITESPACE:
        addText(child->v.text.text, true, content.text);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        GumboTag tag = child->v.element.tag;
        if (isHidden(tag) || child->type == GUMBO_NODE_TEMPLATE) break;
        if (tag == GUMBO_TAG_BR) content.text += '\n';
        if (tag == GUMBO_TAG_A) addLink(child->v.element, content.links);
        breakLines(content.text, breakOf(tag));
        open.push_back(Open{child, 0});
        break;
      }
      default:
        break;
    }
  }
}

// `text` without the blanks and line breaks it begins and ends with.
std::string trimmed(std::string text) {
  std::size_t end = text.size();
  while (end > 0 && isBlank(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && isBlank(text[begin])) ++begin;
  return text.substr(begin, end - begin);
}

// `text` as well-formed UTF-8, each ill-formed part as U+FFFD: the parser
// lets some through (a numeric reference too large for its arithmetic).
std::string wellFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

// The first kMaxContentBytes of `html`, cut before a character that would
// not fit whole, and before the "<" of its kMaxContentTags + 1st tag.
std::string_view boundedContent(std::string_view html) {
  if (html.size() > kMaxContentBytes) {
    std::size_t end = kMaxContentBytes;
    while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) --end;
    html = html.substr(0, end);
  }
  std::size_t tags = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (++tags > kMaxContentTags) return html.substr(0, at);
  }
  return html;
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

}  // namespace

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
StatusContent readStatusContent(std::string_view html) {
  StatusContent content;
  html = boundedContent(html);
  if (html.empty()) return content;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the errors of the markup are not wanted
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!output || output->root == nullptr) return content;
  readTree(output->root, content);
  content.text = wellFormed(trimmed(std::move(content.text)));
  for (std::string& link : content.links) link = wellFormed(link);
  return content;
}

}  // namespace flockscope
