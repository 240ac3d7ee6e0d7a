/*
 * Signs GET requests and turns a rate-limited answer into a failure that names its reset time.
 * signGet and rateLimitFailure share no state; the latter passes the header through
 * parseResetTime, then utcTimeOfDay. A header that is absent or cannot be read costs only the
 * time, as the failure still becomes kRateLimited.
 */
#include "api/exchange.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "api/query.h"

namespace flockscope {
namespace {

// A reset time as the service writes it: seconds since the Unix epoch, in
// decimal digits alone.
std::optional<std::int64_t> parseResetTime(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing text
  // such as "12s".
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string utcTimeOfDay(std::int64_t unix_seconds) {
  std::int64_t seconds = unix_seconds % 86400;
  // The remainder keeps the sign of the dividend: -1 stays -1, then becomes 86399, shown as
  // 23:59:59.
  if (seconds < 0) seconds += 86400;
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

Result<SignedRequest> signGet(std::string base_uri, const Parameters& parameters,
                              const OAuthCredentials& credentials, std::string_view nonce,
                              std::int64_t timestamp) {
  Result<OAuthSignature> signature =
      signRequest("GET", base_uri, parameters, credentials, nonce, timestamp);
  if (!signature) return std::unexpected(signature.error());
  // The base address is signed apart from its parameters, so the query joins it only after
  // signing.
  std::string url = std::move(base_uri);
  if (!parameters.empty()) url += '?' + buildQueryString(parameters);
  return SignedRequest{std::move(url), std::move(signature->authorization)};
}

Failure rateLimitFailure(Failure failure, const HttpReply& reply) {
  failure.kind = Failure::Kind::kRateLimited;
  std::optional<std::string_view> header = reply.header("x-rate-limit-reset");
  if (std::optional<std::int64_t> reset = parseResetTime(header.value_or(""))) {
    failure.message += " (limit resets at " + utcTimeOfDay(*reset) + " UTC)";
    failure.rate_limit_reset = *reset;
  }
  return failure;
}

}  // namespace flockscope
