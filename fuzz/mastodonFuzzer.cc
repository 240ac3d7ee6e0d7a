// Any bytes as what a Mastodon server sends: a status's HTML content, a page
// of statuses, a Link header, and, as text, an account name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/decodeMastodon.h"
#include "api/mastodonClient.h"
#include "api/mastodonContent.h"
#include "api/mastodonLinks.h"
#include "fuzzCheck.h"

namespace {

using flockscope::Failure;
using flockscope::fuzz::require;
using Kind = Failure::Kind;

// Whether `text` is well-formed UTF-8 without a NUL.
bool isCleanUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte alone sets the length: 0xE2 gives 3. Bytes 0x80 to 0xC1, which cannot lead a
    // sequence, come out as 2 here and are turned away by the next test.
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // The length test must come before the loop below, which reads text[at + i] unchecked. With
    // 0xE2 0x82 as the whole text, 0 + 3 > 2 ends the walk before a third byte is read.
    if (byte == 0 || (byte >= 0x80 && byte < 0xC2) || byte > 0xF4 || at + length > text.size()) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

void checkContent(std::string_view html) {
  flockscope::StatusContent content = flockscope::readStatusContent(html);
  require(isCleanUtf8(content.text), "content text that is no clean UTF-8");
  // At worst every byte is replaced by U+FFFD, three bytes.
  require(content.text.size() <= 3 * html.size(), "content text longer than its markup allows");
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  // The empty test goes first because front() and back() are undefined on an empty string.
  require(content.text.empty() || (!blank(content.text.front()) && !blank(content.text.back())),
          "content text that begins or ends blank");
  for (const std::string& link : content.links) {
    require(!link.empty() && isCleanUtf8(link), "a link that is empty or no clean UTF-8");
  }
}

// Feeds the same bytes to both decoders through one parser, so the lookup runs on a parser that
// has already been used for the page.
void checkPage(const std::string& body) {
  flockscope::AnswerParser parser;
  flockscope::MastodonName name{"alice", "mastodon.social"};
  auto page = flockscope::decodeMastodonStatuses(parser, {200, body, {}}, name);
  if (page) {
    require(page->size() <= flockscope::kMaxStatusesPerPage, "a page over the limit");
    for (const flockscope::Tweet& tweet : *page) require(tweet.id >= 0, "a negative id");
  } else if (page.error().kind == Kind::kLimit) {
    require(page.error().message == "answer holds more than 1000 statuses",
            "an answer refused for its size without the reason");
  } else {
    require(page.error().kind == Kind::kDecode, "a 2xx body failed other than by decoding");
  }
  auto id = flockscope::decodeMastodonLookup(parser, {200, body, {}}, name);
  require(!id ? id.error().kind == Kind::kDecode : !id->empty(), "a lookup gave an empty id");
}

// No link at all is an accepted outcome; only a link that is returned has to meet the checks.
void checkLink(std::string_view header) {
  constexpr std::string_view kPath = "/api/v1/accounts/109/statuses";
  if (auto next = flockscope::nextPageLink(header, "mastodon.social", kPath)) {
    std::string_view link = *next;
    require(link.size() >= 24 && link.substr(0, 8) == "https://" && link.find('#') == link.npos,
            "a next page that is no https address without a fragment");
    std::string_view rest = link.substr(8);
    // Offset 15 is where the path starts after the server name. Only the length of kPath is
    // compared, so a query after it passes.
    require(rest.substr(15, kPath.size()) == kPath, "a next page of another path");
  }
}

// A refused name passes. An accepted one must have a server of 1 to 253 bytes, 253 being the
// longest DNS name in text form, with no upper-case letter left in it.
void checkName(std::string_view text) {
  if (auto name = flockscope::parseMastodonName(text)) {
    require(name->server.size() <= 253 && !name->server.empty(), "a server name of no length");
    for (char c : name->server) {
      require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.',
              "a server name outside lower-case letters, digits, hyphens and dots");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built with an explicit size, so NUL bytes in the input stay in the string instead of ending
  // it.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  checkContent(bytes);
  checkPage(bytes);
  checkLink(bytes);
  checkName(bytes);
  return 0;
}
