// The libcurl transport's limit on an exchange's whole duration, against a
// TLS server on 127.0.0.1 that drips its answers ten bytes a second: fast
// enough for the stall limit, never done within a short duration limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/curlTransport.h"
#include "testTls.h"

namespace flockscope {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A TLS server on one thread that serves its connections one after the
// other: it reads a request, sends the head of an answer of `body` at once
// and then the body one byte every kDripInterval, and closes the connection.
// Connections beyond the one served wait, set up by the system but not yet
// accepted.
constexpr auto kDripInterval = 100ms;

class DripServer {
 public:
  DripServer(const TestIdentity& identity, std::string body) : body_(std::move(body)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that left fails the write
    SSL_CTX_use_certificate(context_.get(), identity.certificate.get());
    SSL_CTX_use_PrivateKey(context_.get(), identity.key.get());
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DripServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    close(listener_);
  }
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  bool stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  void serve() {
    while (!stopping()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Connection tls(SSL_new(context_.get()));
      SSL_set_fd(tls.get(), fd);
      if (SSL_accept(tls.get()) == 1 && readRequest(tls.get())) drip(tls.get());
      tls.reset();
      close(fd);
    }
  }

  static bool readRequest(SSL* tls) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void drip(SSL* tls) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    if (SSL_write(tls, head.data(), static_cast<int>(head.size())) <= 0) return;
    for (char byte : body_) {
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, kDripInterval, [&] { return stop_; })) return;
      lock.unlock();
      if (SSL_write(tls, &byte, 1) <= 0) return;
    }
    SSL_shutdown(tls);
  }

  std::string body_;
  Context context_{SSL_CTX_new(TLS_server_method())};
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// One case: `exchanges` started at once against a server whose answers drip
// `body`, under a duration limit of `limit`; each ends with the body, or with
// the failure `reason`, within [min_seconds, max_seconds) of the start.
struct DripCase {
  const char* name;
  std::string body;
  std::chrono::milliseconds limit;
  int exchanges;
  std::optional<std::string> reason;  // none: every exchange gets the body
  double min_seconds;
  double max_seconds;
};

void PrintTo(const DripCase& drip, std::ostream* out) { *out << drip.name; }

class ExchangeDurationTest : public testing::TestWithParam<DripCase> {};

// The stall limit (30 s under 1 byte/s) never ends an answer that comes ten
// bytes a second; the duration limit ends it once that much time has passed
// since its request went out. An answer done within the limit is taken, and
// the time an exchange waits for its connection to be set up (here: for the
// one-at-a-time server to accept it) does not count towards its limit.
TEST_P(ExchangeDurationTest, DrippingAnswerEndsAtTheDurationLimit) {
  const DripCase& drip = GetParam();
  TestEnvironment environment;
  DripServer server(TestIdentity::get(), drip.body);
  TransportSettings settings;
  settings.exchange = drip.limit;
  settings.http2 = false;
  CurlTransport transport(settings);

  SteadyClock::time_point start = SteadyClock::now();
  for (int tag = 0; tag < drip.exchanges; ++tag) {
    transport.start(static_cast<std::uint64_t>(tag), server.url(), "OAuth test");
  }
  for (int ended = 0; ended < drip.exchanges; ++ended) {
    std::optional<Exchange> exchange = transport.next(std::nullopt);
    ASSERT_TRUE(exchange.has_value());
    SCOPED_TRACE("exchange " + std::to_string(exchange->tag));
    if (drip.reason) {
      ASSERT_FALSE(exchange->reply.has_value());
      EXPECT_EQ(exchange->reply.error().kind, Failure::Kind::kTransport);
      EXPECT_EQ(exchange->reply.error().message, *drip.reason);
    } else {
      ASSERT_TRUE(exchange->reply.has_value()) << exchange->reply.error().message;
      EXPECT_EQ(exchange->reply->body, drip.body);
    }
  }
  double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, drip.min_seconds);
  EXPECT_LT(elapsed, drip.max_seconds);
  EXPECT_FALSE(transport.next(0ms).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Drips, ExchangeDurationTest,
    testing::Values(
        // 200 bytes would take 20 s.
        DripCase{"EndlessDripFails", std::string(200, 'x'), 400ms, 1,
                 "answer took too long: not complete 400 ms after the request", 0.4, 0.9},
        // 6 bytes take 0.6 s.
        DripCase{"DripDoneWithinTheLimitIsTaken", "[1,23]", 1000ms, 1, std::nullopt, 0.55, 0.95},
        // 3 bytes take 0.3 s each, one answer after the other: the last one
        // ends some 0.9 s after the start, its own request 0.3 s before.
        DripCase{"WaitForTheConnectionDoesNotCount", "[7]", 600ms, 3, std::nullopt, 0.85, 1.6}),
    [](const testing::TestParamInfo<DripCase>& instance) {
      return std::string(instance.param.name);
    });

}  // namespace
}  // namespace flockscope
