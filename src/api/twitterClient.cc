#include "api/twitterClient.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "api/decode.h"
#include "api/query.h"

namespace flockscope {
namespace {

// A reset time as the service writes it: seconds since the Unix epoch, in
// decimal digits alone.
std::optional<std::int64_t> parseResetTime(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string utcTimeOfDay(std::int64_t unix_seconds) {
  std::int64_t seconds = unix_seconds % 86400;
  if (seconds < 0) seconds += 86400;
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

TwitterClient::TwitterClient(OAuthCredentials credentials, std::unique_ptr<Transport> transport,
                             NonceSource nonce, Clock clock)
    : credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      nonce_(std::move(nonce)),
      clock_(std::move(clock)) {}

std::int64_t TwitterClient::systemTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

Result<SignedRequest> TwitterClient::signTimelineRequest(const TimelineQuery& query) const {
  std::string base_uri = std::string(kApiBase) + std::string(kUserTimelinePath);
  Parameters parameters = queryParameters(query);
  Result<std::string> nonce = nonce_();
  if (!nonce) return nonce.failure();
  Result<OAuthSignature> signature =
      signRequest("GET", base_uri, parameters, credentials_, *nonce, clock_());
  if (!signature) return signature.failure();
  std::string url = std::move(base_uri);
  if (!parameters.empty()) url += '?' + buildQueryString(parameters);
  return SignedRequest{std::move(url), std::move(signature->authorization)};
}

Result<std::vector<Tweet>> TwitterClient::fetchTimelinePage(const TimelineQuery& query) {
  Result<SignedRequest> request = signTimelineRequest(query);
  if (!request) return request.failure();
  return readAnswer(query, transport_->get(request->url, request->authorization));
}

std::optional<Failure> TwitterClient::startTimelinePage(std::uint64_t tag,
                                                        const TimelineQuery& query) {
  Result<SignedRequest> request = signTimelineRequest(query);
  if (!request) return request.failure();
  started_[tag] = query;
  transport_->start(tag, std::move(request->url), std::move(request->authorization));
  return std::nullopt;
}

std::optional<TwitterClient::TaggedPage> TwitterClient::nextTimelinePage(
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Exchange> exchange = transport_->next(timeout);
  if (!exchange) return std::nullopt;
  auto query = started_.extract(exchange->tag);
  return TaggedPage{exchange->tag, readAnswer(query.mapped(), std::move(exchange->reply))};
}

Result<std::vector<Tweet>> TwitterClient::readAnswer(const TimelineQuery& query,
                                                     Result<HttpReply> reply) const {
  if (!reply) return reply.failure();
  Result<std::vector<Tweet>> page = decodeAnswer(reply->status, reply->body, query.full_text);
  if (page || reply->status != 429) return page;
  Failure failure = page.failure();
  std::optional<std::int64_t> reset =
      parseResetTime(reply->header("x-rate-limit-reset").value_or(""));
  if (reset) {
    failure.message += " (limit resets at " + utcTimeOfDay(*reset) + " UTC)";
    failure.rate_limit_reset = *reset;
  }
  return failure;
}

}  // namespace flockscope
