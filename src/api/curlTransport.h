// The libcurl transport: one multi handle, whose kept-alive TLS connections
// every request of the process shares.
#ifndef FLOCKSCOPE_API_CURL_TRANSPORT_H_
#define FLOCKSCOPE_API_CURL_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/transport.h"

namespace flockscope {

// How the transport's exchanges run. Each time limit exceeded is a failed
// exchange.
struct TransportSettings {
  std::chrono::milliseconds connect{30'000};  // TCP, proxy and TLS set-up
  // Under 1 byte/s of the answer's body this long, from the request sent.
  std::chrono::milliseconds stall{30'000};
  // From the request sent (on a connection set up or reused) to the
  // answer's last byte. The largest answer taken, 4 MiB, passes at 14 KiB/s
  // (some 115 kbit/s, a 2G line) even when not compressed; a page of 200
  // statuses, about 1 MB and a fifth of that gzip encoded, at under 1 KiB/s.
  // An answer that trickles in just above the stall limit ends here.
  std::chrono::milliseconds exchange{300'000};
  // Offer HTTP/2, whose one connection multiplexes the exchanges side by
  // side. libcurl 7.88.1 loses exchanges when an HTTP/2 server closes a
  // connection with GOAWAY or refuses streams beyond its limit while several
  // run at once, so exchanges side by side go over HTTP/1.1.
  bool http2 = true;
};
// Connections that exchanges run side by side may open to the service.
inline constexpr long kMaxConnections = 4;

// What libcurl tells of a transfer it ended with a failure: its code (a
// CURLcode), whether any byte of the answer's body came, the answer's status
// (0 when none came) and its error text.
struct CurlEnding {
  int code;
  bool body_started;
  long status;
  std::string_view error_text;
};

// kNotProcessed when the ending shows that the server cannot have processed
// the request, else kTransport.
Failure::Kind failureKind(const CurlEnding& ending);

class CurlTransport : public Transport {
 public:
  // TLS peers are verified against the system store, looked up in hashed
  // certificate directories (OpenSSL's default one, or those SSL_CERT_DIR
  // lists), and against the bundle file SSL_CERT_FILE names, if any; proxies
  // come from the standard environment variables; compressed answers are
  // accepted. When libcurl refuses any of these settings, every exchange
  // fails with its reason.
  explicit CurlTransport(TransportSettings limits = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Exchanges side by side (libcurl's multi interface): multiplexed over one
  // connection where HTTP/2 is offered and the server speaks it, otherwise
  // over at most kMaxConnections HTTP/1.1 connections, kept alive and
  // reused; exchanges one after the other share one kept-alive connection.
  void start(std::uint64_t tag, std::string url, std::string authorization) override;
  std::optional<Exchange> next(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  // libcurl's types stay out of this header.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_CURL_TRANSPORT_H_
