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
// A page of 200 real statuses is 0.5-1.2 MB of JSON, 2.7 MB if every status
// were as large as the largest ones seen (13 KB). The limit bounds what one
// page can cost: texts of distinct short hashtags, which fill both the word
// and the hashtag table of the report, take some 35 bytes of memory per
// byte, so a 4 MiB page peaks under 150 MiB and three pages under 400 MiB.
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;

class CurlTransport : public Transport {
 public:
  // TLS peers are verified against the system store and OpenSSL's default
  // verify paths (SSL_CERT_FILE, SSL_CERT_DIR); proxies come from the
  // standard environment variables; compressed answers are accepted. When
  // libcurl refuses any of these settings, every get() fails with its reason.
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<HttpReply> get(const std::string& url, const std::string& authorization) override;

 private:
  void* handle_;               // the CURL easy handle; libcurl's type stays out of this header
  std::string setup_failure_;  // why the handle cannot be used, if it cannot
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_CURL_TRANSPORT_H_
