#include "api/twitterClient.h"

#include <ctime>

#include "api/decode.h"
#include "api/query.h"

namespace flockscope {

TimelinePage TwitterClient::fetchTimelinePage(const TimelineQuery& query) {
  std::string base_uri = std::string(kApiBase) + std::string(kUserTimelinePath);
  Parameters parameters = queryParameters(query);
  std::string nonce = makeNonce();
  if (nonce.empty()) {
    return {{}, FetchError{FetchError::Kind::kTransport, "no random bytes for the OAuth nonce"}};
  }
  OAuthSignature signature = signRequest("GET", base_uri, parameters, credentials_, nonce,
                                         static_cast<std::int64_t>(std::time(nullptr)));
  std::string url = base_uri;
  if (!parameters.empty()) url += '?' + buildQueryString(parameters);

  HttpReply reply = transport_->get(url, signature.authorization);
  if (!reply.failure.empty()) {
    return {{}, FetchError{FetchError::Kind::kTransport, reply.failure}};
  }
  return decodeAnswer(reply.status, reply.body);
}

}  // namespace flockscope
