/*
 * Turns a request and its credentials into an Authorization header. signRequest merges the
 * request's parameters with the protocol's into the base string, has signBaseString digest it, and
 * writes the header from the protocol parameters alone. The nonce and timestamp come in as
 * arguments, so a caller draws the nonce, as from makeNonce, before signing. No state is kept
 * between calls.
 */
#include "api/oauth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>

namespace flockscope {

std::string base64Encode(std::span<const unsigned char> bytes) {
  // Four characters for each three bytes begun: 20 bytes give 4 * 7 = 28, 32 give 44. The NUL that
  // EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> makeNonce() {
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return std::unexpected(Failure{Failure::Kind::kSystem, "no random bytes for the OAuth nonce"});
  }
  return base64Encode(random);
}

Result<std::string> signBaseString(std::string_view base_string, std::string_view consumer_secret,
                                   std::string_view token_secret) {
  // Encoding turns a "&" within a secret into "%26", so the joining "&" stays the only one.
  std::string key = percentEncode(consumer_secret) + '&' + percentEncode(token_secret);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  // HMAC() takes the key length as an int.
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(base_string.data()), base_string.size(),
           digest.data(), &digest_len) == nullptr) {
    return std::unexpected(Failure{Failure::Kind::kSystem, "cannot compute the OAuth signature"});
  }
  return base64Encode(std::span(digest.data(), digest_len));
}

Result<OAuthSignature> signRequest(std::string_view method, std::string_view base_uri,
                                   const Parameters& parameters,
                                   const OAuthCredentials& credentials, std::string_view nonce,
                                   std::int64_t timestamp) {
  Parameters protocol = {
      {"oauth_consumer_key", credentials.consumer_key},
      {"oauth_nonce", std::string(nonce)},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_timestamp", std::to_string(timestamp)},
      {"oauth_token", credentials.token},
      {"oauth_version", "1.0"},
  };

  // The parameter set: request parameters, replaced by protocol parameters
  // of the same name, each name and value percent-encoded, sorted by name.
  Parameters encoded;
  for (const auto& parameter : parameters) {
    // A request parameter named like a protocol one is dropped here, so that the name is not
    // signed twice.
    bool replaced = std::any_of(protocol.begin(), protocol.end(),
                                [&](const auto& p) { return p.first == parameter.first; });
    if (!replaced)
      encoded.emplace_back(percentEncode(parameter.first), percentEncode(parameter.second));
  }
  for (const auto& [name, value] : protocol) {
    encoded.emplace_back(percentEncode(name), percentEncode(value));
  }
  // Sorted after encoding, since the order must be that of the encoded bytes; pairs of equal names
  // fall in order of their values.
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name;
    normalized += '=';
    normalized += value;
  }

  OAuthSignature result;
  // The values are encoded a second time here: a blank is "%20" in `normalized` and "%2520" in the
  // base string. The two "&" between the three parts stay bare.
  result.base_string =
      std::string(method) + '&' + percentEncode(base_uri) + '&' + percentEncode(normalized);
  Result<std::string> signature =
      signBaseString(result.base_string, credentials.consumer_secret, credentials.token_secret);
  if (!signature) return std::unexpected(signature.error());
  result.signature = std::move(*signature);

  // Added only now, as the signature cannot be part of the text it signs; sorting again puts it
  // between oauth_nonce and oauth_signature_method.
  protocol.emplace_back("oauth_signature", result.signature);
  std::sort(protocol.begin(), protocol.end());
  result.authorization = "OAuth ";
  for (std::size_t i = 0; i < protocol.size(); ++i) {
    if (i != 0) result.authorization += ", ";
    // Base64 may hold "+", "/" and "=", so the signature needs encoding too: a final "=" is sent
    // as "%3D".
    result.authorization += protocol[i].first + "=\"" + percentEncode(protocol[i].second) + '"';
  }
  return result;
}

}  // namespace flockscope
