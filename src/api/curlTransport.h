// The libcurl transport: one handle, and so one kept-alive TLS connection,
// for every request of the process.
#ifndef FLOCKSCOPE_API_CURL_TRANSPORT_H_
#define FLOCKSCOPE_API_CURL_TRANSPORT_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "api/transport.h"

namespace flockscope {

// Limits of one exchange. Each one exceeded is a failed exchange.
inline constexpr long kConnectTimeoutSeconds = 30;  // TCP, proxy and TLS set-up
inline constexpr long kStallSeconds = 30;           // under 1 byte/s this long
// Connections that exchanges run side by side may open to the service.
inline constexpr long kMaxConnections = 4;

class CurlTransport : public Transport {
 public:
  // TLS peers are verified against the system store, looked up in hashed
  // certificate directories (OpenSSL's default one, or those SSL_CERT_DIR
  // lists), and against the bundle file SSL_CERT_FILE names, if any; proxies
  // come from the standard environment variables; compressed answers are
  // accepted. When libcurl refuses any of these settings, every exchange
  // fails with its reason.
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // One exchange at a time on one kept-alive connection.
  Result<HttpReply> get(const std::string& url, const std::string& authorization);

  // Exchanges side by side (libcurl's multi interface): multiplexed over one
  // connection where the server offers HTTP/2, otherwise over at most
  // kMaxConnections HTTP/1.1 connections, kept alive and reused.
  void start(std::uint64_t tag, std::string url, std::string authorization) override;
  std::optional<Exchange> next(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  class Transfer;

  // libcurl's handle types stay out of this header.
  void* handle_;           // the easy handle of get()
  void* multi_ = nullptr;  // the multi handle of start() and next(), made on first use
  std::vector<std::unique_ptr<Transfer>> transfers_;  // under way
  std::vector<void*> idle_;                           // easy handles free for the next start()
  std::deque<Exchange> ended_;                        // ended, not yet given by next()
  std::string setup_failure_;  // why the handles cannot be used, if they cannot
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_CURL_TRANSPORT_H_
