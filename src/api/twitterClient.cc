#include "api/twitterClient.h"

#include <charconv>
#include <cstdio>
#include <new>

#include "api/decode.h"
#include "api/decodeV2.h"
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
                             Clock& clock, NonceSource nonce)
    : credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      clock_(clock),
      nonce_(std::move(nonce)) {}

Result<SignedRequest> signGet(std::string base_uri, const Parameters& parameters,
                              const OAuthCredentials& credentials, std::string_view nonce,
                              std::int64_t timestamp) {
  Result<OAuthSignature> signature =
      signRequest("GET", base_uri, parameters, credentials, nonce, timestamp);
  if (!signature) return signature.failure();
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

Result<SignedRequest> TwitterClient::signTimelineRequest(const TimelineQuery& query) const {
  Result<std::string> nonce = nonce_();
  if (!nonce) return nonce.failure();
  return signGet(std::string(kApiBase) + std::string(kUserTimelinePath), queryParameters(query),
                 credentials_, *nonce, clock_.nowSeconds());
}

FetchLimits TwitterClient::limitsFor(int pages) const { return FetchLimits{.requests = pages}; }

std::optional<Failure> TwitterClient::startPage(std::uint64_t tag, const PageRequest& request) {
  TimelineQuery query{.screen_name = request.account,
                      .count = kPageSize,
                      .max_id = request.cursor.max_id,
                      .full_text = request.full_text,
                      .since_id = request.since_id};
  Result<SignedRequest> signed_request = signTimelineRequest(query);
  if (!signed_request) return signed_request.failure();
  started_[tag] = std::move(query);
  transport_->start(tag, std::move(signed_request->url), std::move(signed_request->authorization));
  return std::nullopt;
}

std::optional<TaggedPage> TwitterClient::nextPage(
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Exchange> exchange = transport_->next(timeout);
  if (!exchange) return std::nullopt;
  auto started = started_.find(exchange->tag);
  if (started == started_.end()) {
    return TaggedPage{exchange->tag, Failure{Failure::Kind::kTransport,
                                             "answer to a request that was never sent"}};
  }
  TimelineQuery query = std::move(started->second);
  started_.erase(started);
  return TaggedPage{exchange->tag, readAnswer(query, std::move(exchange->reply))};
}

Result<TimelinePage> TwitterClient::readAnswer(const TimelineQuery& query,
                                               Result<HttpReply> reply) const {
  if (!reply) return reply.failure();
  Result<std::vector<Tweet>> tweets = [&]() -> Result<std::vector<Tweet>> {
    try {
      return decodeAnswer(parser_, reply->status, reply->body, query.full_text);
    } catch (const std::bad_alloc&) {
      return Failure{Failure::Kind::kSystem, "out of memory"};
    }
  }();
  if (tweets) {
    TimelinePage page{std::move(*tweets), std::nullopt};
    if (!page.tweets.empty()) page.next = PageCursor{.max_id = page.tweets.back().id, .token = {}};
    return page;
  }
  if (reply->status != 429) return withAccessLevelHint(tweets.failure());
  return rateLimitFailure(tweets.failure(), *reply);
}

}  // namespace flockscope
