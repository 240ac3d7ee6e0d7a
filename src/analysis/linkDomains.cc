/*
 * Reduces a link to the host it leads to and counts those hosts over posts. linkDomain cleans the
 * text, then sends "http" and "https" links through specialHost, which follows a browser's rules,
 * and other links through the simpler plainHost. specialHost gives a bracketed host to ipv6Host
 * and other names to domainHost, which passes a name ending in a number on to ipv4Host. A refusal
 * travels up as nullopt and leaves linkDomain as an empty string, which DomainCounter::add skips.
 */
#include "analysis/linkDomains.h"

#include <arpa/inet.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>

#include "base/ascii.h"

namespace flockscope {
namespace {

// The host a URL without a special scheme is taken to have: the part after
// "://" up to the port, ASCII lower case.
std::string plainHost(std::string_view url) {
  // A text without "://" has no host here, so a link like "mailto:someone" gives an empty string.
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The user part goes before the port is cut off, since it may hold a ":" itself: "u:p@Files:21"
  // becomes "Files:21", then "files".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return lowerAscii(authority.substr(0, authority.find(':')));
}

// The value of one hexadecimal digit in either case ('B' is 11), or -1 for another character,
// which callers use as their test for a digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// `text` with each "%XX" made the byte it stands for.
std::string percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hexadecimal digits after it stays as it is. "%2E" becomes 2 * 16 + 14 =
    // 46, a dot. The output is not decoded again, so "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The IPv6 address between "[" and "]" in its shortest form, "[...]".
std::optional<std::string> ipv6Host(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  // An address with a zone suffix after "%" is refused.
  if (inside.find('%') != std::string_view::npos) return std::nullopt;
  if (inet_pton(AF_INET6, std::string(inside).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  // A best of 8 means no run was found, as no index reaches it. Starting best_length at 1 keeps a
  // single zero written out, and the strict comparison below lets the first of equal runs win.
  std::size_t best = 8, best_length = 1;  // the longest run of zeros, of two at least
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string host = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its ":", so one more makes "::"; at the start
      // both are needed. Pieces 5 0 0 1 0 0 0 2 have their longest run at index 4, of length 3,
      // and give "5:0:0:1::2".
      host += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::array<char, 4> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), pieces[i], 16).ptr;
    host.append(digits.data(), end);
    if (i != 7) host += ':';
  }
  return host + "]";
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // "0x" with no digits after it counts as 0.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
  // from_chars stops at the first character that is no digit of the base, so the end is compared
  // too: "12x" is refused, and so is "08", whose 8 is not octal.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Whether the last label of `host` (one trailing dot aside) is a number, which
// makes the host an IPv4 address.
bool endsInNumber(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole host is the last label.
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hexValue(c) >= 0; });
}

// The IPv4 address `host` stands for, dotted decimal.
std::optional<std::string> ipv4Host(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t begin = 0;; ++count) {
    std::size_t dot = host.find('.', begin);
    // A fifth part is refused before it could be written past the end of `numbers`.
    if (count == 4) return std::nullopt;
    auto number = ipv4Number(host.substr(begin, dot - begin));
    // A part followed by a dot fills one byte and may not pass 255; the last part has its own
    // limit below.
    if (!number || (dot != std::string_view::npos && *number > 255)) return std::nullopt;
    numbers[count] = *number;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  std::uint64_t address = numbers[count];
  // The last part fills the bytes the earlier ones leave, and `count` is its index. For "1.2"
  // count is 1, so the 2 must be below 2^24; adding 1 << 24 then gives the bytes 1, 0, 0 and 2.
  if (address >= (std::uint64_t{1} << (8 * (4 - count)))) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string dotted;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!dotted.empty()) dotted += '.';
    dotted += std::to_string((address >> shift) & 0xff);
  }
  return dotted;
}

// ICU's UTS #46 mapping as browsers use it; nullptr when ICU cannot make it.
const icu::IDNA* uts46() {
  // Made once, at the first call, and shared from then on. A failure is kept as well: uts46 then
  // goes on returning nullptr and domainHost refuses each name.
  static const std::unique_ptr<icu::IDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> made(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return idna.get();
}

// The errors of a name that a browser lets pass: it checks neither hyphens
// nor lengths.
constexpr std::uint32_t kAllowedIdnaErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool isForbiddenInDomain(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f ||
         std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// The domain `host` (percent-decoded UTF-8) names, mapped by UTS #46 and
// shown in Unicode; nullopt when a browser would refuse it.
std::optional<std::string> domainHost(std::string_view host) {
  if (uts46() == nullptr) return std::nullopt;
  const icu::IDNA& idna = *uts46();
  std::string ascii;
  icu::StringByteSink<std::string> ascii_sink(&ascii);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna.nameToASCII_UTF8(icu::StringPiece(host.data(), static_cast<std::int32_t>(host.size())),
                        ascii_sink, info, status);
  // Errors outside the allowed set refuse the name, and so does a mapping that leaves nothing of
  // it.
  if (U_FAILURE(status) || (info.getErrors() & ~kAllowedIdnaErrors) != 0 || ascii.empty()) {
    return std::nullopt;
  }
  // Checked on the mapped name because percent-decoding can bring in characters that would have
  // split the URL: "a%2Fb" arrives here as "a/b" and is refused.
  if (std::any_of(ascii.begin(), ascii.end(), isForbiddenInDomain)) return std::nullopt;
  if (endsInNumber(ascii)) return ipv4Host(ascii);
  std::string shown;
  icu::StringByteSink<std::string> shown_sink(&shown);
  icu::IDNAInfo shown_info;
  idna.nameToUnicodeUTF8(icu::StringPiece(ascii.data(), static_cast<std::int32_t>(ascii.size())),
                         shown_sink, shown_info, status);
  // The Unicode form is only for display, so when it cannot be made the ASCII form, already
  // accepted, stands in for it.
  if (U_FAILURE(status) || (shown_info.getErrors() & ~kAllowedIdnaErrors) != 0) return ascii;
  return shown;
}

// The host of an "http:" or "https:" URL's rest after the scheme's colon.
std::string specialHost(std::string_view rest) {
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  // Slashes before the host were skipped whatever their number. A backslash ends the authority
  // here, which it does not in plainHost.
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  // The last "@" ends the user part, so "a@b@host" has the host "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::optional<std::string> host;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    std::string_view after = authority.substr(close + 1);
    // Only a port may follow the closing bracket.
    if (!after.empty() && after[0] != ':') return {};
    host = ipv6Host(authority.substr(1, close - 1));
  } else {
    std::string_view name = authority.substr(0, authority.find(':'));
    if (name.empty()) return {};
    host = domainHost(percentDecoded(name));
  }
  if (!host) return {};
  // Makes a name with a trailing dot and the same name without it count as one domain.
  if (host->ends_with('.')) host->pop_back();
  return std::move(*host);
}

// `url` without leading and trailing C0 controls and spaces, and without tabs
// and line breaks.
std::string trimmedUrl(std::string_view url) {
  auto control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && control(url.front())) url.remove_prefix(1);
  while (!url.empty() && control(url.back())) url.remove_suffix(1);
  std::string kept;
  kept.reserve(url.size());
  for (char c : url) {
    // These are dropped inside the URL too, so a scheme broken by a tab is still recognised; inner
    // spaces stay.
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  return kept;
}

}  // namespace

std::string linkDomain(std::string_view link) {
  std::string url = trimmedUrl(link);
  std::string domain;
  std::size_t colon = url.find(':');
  std::string_view scheme = std::string_view(url).substr(0, colon);
  // Without a colon `scheme` is the whole text, so the colon must be checked or a bare "http"
  // would pass for a URL.
  if (colon != std::string::npos &&
      (equalsIgnoringAsciiCase(scheme, "http") || equalsIgnoringAsciiCase(scheme, "https"))) {
    domain = specialHost(std::string_view(url).substr(colon + 1));
  } else {
    domain = plainHost(url);
  }
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return domain;
}
void DomainCounter::add(const Tweet& tweet) {
  if (tweet.kind == PostKind::kRetweet || tweet.links.empty()) return;
  // in_post_ holds the domains of the current post alone; as a member it can reuse its storage
  // from post to post.
  in_post_.clear();
  for (const std::string& link : tweet.links) {
    std::string domain = linkDomain(link);
    if (domain.empty() || std::find(in_post_.begin(), in_post_.end(), domain) != in_post_.end()) {
      continue;
    }
    // The count comes first because the next line moves the text out of `domain`.
    addOccurrence(domains_, domain);
    in_post_.push_back(std::move(domain));
  }
}

std::vector<DomainCount> DomainCounter::finish() const {
  std::vector<DomainCount> listed;
  // The loop only cuts the list at kListedDomains, so the order of the result is the one rowsAbove
  // gives.
  for (const CountRow& row : rowsAbove(domains_, 0)) {
    if (listed.size() == kListedDomains) break;
    listed.push_back({std::string(row.key), row.count});
  }
  return listed;
}

}  // namespace flockscope
