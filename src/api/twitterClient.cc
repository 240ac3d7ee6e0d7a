#include "api/twitterClient.h"

#include <ctime>

#include "api/decode.h"
#include "api/query.h"

namespace flockscope {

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
  Result<HttpReply> reply = transport_->get(request->url, request->authorization);
  if (!reply) return reply.failure();
  return decodeAnswer(reply->status, reply->body);
}

}  // namespace flockscope
