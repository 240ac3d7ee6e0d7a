// OAuth 1.0a request signing with HMAC-SHA1 (RFC 5849).
#ifndef FLOCKSCOPE_API_OAUTH_H_
#define FLOCKSCOPE_API_OAUTH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/query.h"
#include "base/failure.h"

namespace flockscope {

struct OAuthCredentials {
  std::string consumer_key;
  std::string consumer_secret;
  std::string token;
  std::string token_secret;
};

struct OAuthSignature {
  std::string base_string;    // the signature base string
  std::string signature;      // Base64 of the HMAC-SHA1 digest, 28 characters
  std::string authorization;  // the "Authorization" header value
};

// Standard-alphabet Base64 with "=" padding.
std::string base64Encode(std::span<const unsigned char> bytes);

// 32 bytes of the system's cryptographic random source in Base64 (44
// characters); a kSystem failure when the source fails.
Result<std::string> makeNonce();

// Base64 of the HMAC-SHA1 of `base_string` under the key made of the
// percent-encoded secrets joined by "&" (which stands even when one is empty).
// A kSystem failure when libcrypto cannot compute it (a key or text too long
// for it), so that nothing is ever sent with an empty signature.
Result<std::string> signBaseString(std::string_view base_string, std::string_view consumer_secret,
                                   std::string_view token_secret);

// Signs a request. A pure function of its arguments: `base_uri` is the
// normalised scheme, host and path ("https://api.twitter.com/1.1/..."),
// `parameters` the unescaped query (and form body) parameters. The seven
// protocol parameters appear in the header sorted by name, with no realm; the
// token is included even when empty. Fails only as signBaseString does.
Result<OAuthSignature> signRequest(std::string_view method, std::string_view base_uri,
                                   const Parameters& parameters,
                                   const OAuthCredentials& credentials, std::string_view nonce,
                                   std::int64_t timestamp);

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_OAUTH_H_
