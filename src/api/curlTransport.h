// The libcurl transport: one handle, and so one kept-alive TLS connection,
// for every request of the process.
#ifndef FLOCKSCOPE_API_CURL_TRANSPORT_H_
#define FLOCKSCOPE_API_CURL_TRANSPORT_H_

#include <cstddef>
#include <string>

#include "api/transport.h"

namespace flockscope {

// Limits of one exchange. Each one exceeded is a failed exchange.
inline constexpr long kConnectTimeoutSeconds = 30;  // TCP, proxy and TLS set-up
inline constexpr long kStallSeconds = 30;           // under 1 byte/s this long
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

class CurlTransport : public Transport {
 public:
  // TLS peers are verified against the system store, looked up in hashed
  // certificate directories (OpenSSL's default one, or those SSL_CERT_DIR
  // lists), and against the bundle file SSL_CERT_FILE names, if any; proxies
  // come from the standard environment variables; compressed answers are
  // accepted.
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<HttpReply> get(const std::string& url, const std::string& authorization) override;

 private:
  void* handle_;  // the CURL easy handle; libcurl's type stays out of this header
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_CURL_TRANSPORT_H_
