#include "api/mastodonLinks.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/ascii.h"

namespace flockscope {
namespace {

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `label` is a label of letters, digits and hyphens of 1 to 63
// characters that neither begins nor ends with a hyphen.
bool isHostLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::ranges::all_of(label, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-';
  });
}

// Whether `host`, in ASCII, is a host name as mastodonHost describes it.
bool isPublicHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t labels = 0;
  std::string_view last;
  for (std::size_t at = 0; at <= host.size();) {
    std::size_t dot = std::min(host.find('.', at), host.size());
    last = host.substr(at, dot - at);
    if (!isHostLabel(last)) return false;
    ++labels;
    at = dot + 1;
  }
  return labels >= 2 && !std::ranges::all_of(last, isDigit);
}

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 processor, made once: nontransitional, with the STD3 rules
// (letters, digits and hyphens only) and the checks of bidirectional and
// joining text.
const UIDNA* idnaProcessor() {
  static const std::unique_ptr<UIDNA, IdnaDeleter> processor = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII,
                                  &error);
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(error) ? made : nullptr);
  }();
  return processor.get();
}

std::string accountLink(std::string_view name) {
  Result<MastodonName> account = parseMastodonName(name);
  if (!account) return {};
  return "https://" + account->server + "/@" + account->user;
}

std::string postLink(std::string_view name, std::int64_t id) {
  std::string account = accountLink(name);
  return account.empty() ? account : account + "/" + std::to_string(id);
}

}  // namespace

// The ASCII form of the host name `server` (ICU's UTS #46 processing, for
// names in any script), when it is one a public server can have: labels of
// letters, digits and hyphens of 1 to 63 characters that neither begin nor
// end with a hyphen, at least two of them, 253 characters at most, the last
// not all digits; nothing else (no port, user, path, query, fragment, IP
// address or final dot). Nothing when it is no such name.
std::optional<std::string> mastodonHost(std::string_view server) {
  const UIDNA* idna = idnaProcessor();
  // The longest name, and what a name of non-ASCII labels may take before
  // its ASCII form is checked.
  if (idna == nullptr || server.empty() || server.size() > 1024) return std::nullopt;
  std::array<char, 1024> ascii{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  int32_t length =
      uidna_nameToASCII_UTF8(idna, server.data(), static_cast<int32_t>(server.size()), ascii.data(),
                             static_cast<int32_t>(ascii.size()), &info, &error);
  if (U_FAILURE(error) || info.errors != 0 || length <= 0 ||
      static_cast<std::size_t>(length) >= ascii.size()) {
    return std::nullopt;
  }
  std::string host = lowerAscii(std::string_view(ascii.data(), static_cast<std::size_t>(length)));
  if (!isPublicHostName(host)) return std::nullopt;
  return host;
}

bool isMastodonUser(std::string_view user) {
  if (user.empty() || user.size() > 64 || !isWordByte(user.front()) || !isWordByte(user.back())) {
    return false;
  }
  return std::ranges::all_of(user, [](char c) { return isWordByte(c) || c == '.' || c == '-'; });
}

Result<MastodonName> parseMastodonName(std::string_view name) {
  std::string_view rest = name;
  if (rest.starts_with('@')) rest.remove_prefix(1);
  std::size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    std::optional<std::string> server = mastodonHost(rest.substr(at + 1));
    if (server && isMastodonUser(user)) return MastodonName{std::string(user), std::move(*server)};
  }
  return std::unexpected(Failure{
      Failure::Kind::kInvalid,
      std::string(name) + " is not a Mastodon account: user@server with a server's host name"});
}

const PostLinks& mastodonLinks() {
  static constexpr PostLinks kLinks{&accountLink, &postLink};
  return kLinks;
}

}  // namespace flockscope
