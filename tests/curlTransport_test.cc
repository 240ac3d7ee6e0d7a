// The libcurl transport against peers on 127.0.0.1: a small TLS server
// thread with a certificate made for the test, trusted through SSL_CERT_FILE
// as the program's own trust store is; and the refusals found before
// anything is sent.
#include "api/curlTransport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "testTls.h"

namespace flockscope {
namespace {

// One exchange, started and waited for.
Result<HttpReply> get(Transport& transport, const std::string& url,
                      const std::string& authorization) {
  transport.start(1, url, authorization);
  std::optional<Exchange> exchange = transport.next(std::nullopt);
  if (!exchange) return std::unexpected(Failure{Failure::Kind::kTransport, "no exchange ended"});
  return std::move(exchange->reply);
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP socket listening on 127.0.0.1 at a port of the system's choice. The
// system completes connections to it whether or not anyone accepts them.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  std::string url(const std::string& path = "/page") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What the server does after reading a request.
struct Answer {
  enum End { kKeep, kStall, kClose, kReset };
  Answer(std::string bytes_, End end_ = kKeep) : bytes(std::move(bytes_)), end(end_) {}
  std::string bytes;  // sent as they are
  End end;
};

// A TLS server on one thread: it accepts connections one after the other
// and answers each request read with the next Answer of its script; with
// none left it closes the connection. It records the requests' bytes.
class TlsServer {
 public:
  explicit TlsServer(std::vector<Answer> script) : script_(std::move(script)) {
    // A write to a client that has gone fails instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    const TestIdentity& identity = TestIdentity::get();
    SSL_CTX_use_certificate(context_.get(), identity.certificate.get());
    SSL_CTX_use_PrivateKey(context_.get(), identity.key.get());
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    shutdown(listener_.fd(), SHUT_RDWR);
    int connection = connection_.load();
    if (connection >= 0) shutdown(connection, SHUT_RDWR);
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& path = "/page") const { return listener_.url(path); }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  void serve() {
    std::size_t next = 0;
    for (;;) {
      int fd = accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
        if (stop_) {
          close(fd);
          return;
        }
      }
      connection_ = fd;
      Connection tls(SSL_new(context_.get()));
      SSL_set_fd(tls.get(), fd);
      bool reset = false;
      if (SSL_accept(tls.get()) == 1) {
        std::string request;
        while (next < script_.size() && readRequest(tls.get(), request)) {
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const Answer& answer = script_[next++];
          if (!answer.bytes.empty()) {
            SSL_write(tls.get(), answer.bytes.data(), static_cast<int>(answer.bytes.size()));
          }
          if (answer.end == Answer::kStall) {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [&] { return stop_; });
          }
          if (answer.end == Answer::kReset) {
            // A reset drops what the client has not read yet: it comes
            // after the client has had time to read what was sent.
            if (!answer.bytes.empty()) {
              std::unique_lock lock(mutex_);
              stopped_.wait_for(lock, 500ms, [&] { return stop_; });
            }
            reset = true;
          }
          if (answer.end != Answer::kKeep) break;
        }
        if (!reset) SSL_shutdown(tls.get());
      }
      if (reset) {
        linger now{1, 0};  // close with a TCP reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      connection_ = -1;
      tls.reset();
      close(fd);
    }
  }

  // Reads one request's head into `request`; false when the peer is gone.
  static bool readRequest(SSL* tls, std::string& request) {
    request.clear();
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(tls, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  Listener listener_;
  Context context_{SSL_CTX_new(TLS_server_method())};
  std::vector<Answer> script_;
  std::atomic<int> connection_{-1};
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::thread thread_;
};

std::string gzipped(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// An answer of status 200 whose head announces `announced` body bytes and
// whose body is `body`, which may be shorter.
std::string answer200(const std::string& body, bool gzip = false,
                      std::size_t announced = std::string::npos,
                      const std::string& more_fields = "") {
  if (announced == std::string::npos) announced = body.size();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
         std::string(gzip ? "Content-Encoding: gzip\r\n" : "") + more_fields +
         "Content-Length: " + std::to_string(announced) + "\r\n\r\n" + body;
}

// A page-like body that gzip shrinks a lot: some 60 KB.
std::string pageText() {
  std::string text = "[";
  for (int i = 0; i < 600; ++i) {
    if (i != 0) text += ',';
    text += R"({"id":)" + std::to_string(1000 + i) +
            R"(,"text":"a status of the test page, long enough to fill","source":"web"})";
  }
  return text + "]";
}

constexpr TransportSettings kShortSettings{.connect = 1s, .stall = 500ms};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sequential exchanges, whether through get() or through start() and
// next(), go out on one kept-alive connection as the same bytes, and carry
// the project's User-Agent and the Authorization given.
TEST(CurlTransportTest, SequentialExchangesShareOneConnectionAndSendTheSameRequest) {
  TestEnvironment environment;
  const std::string body = R"([{"id":1,"text":"x"}])";
  TlsServer server({{answer200(body)}, {answer200(body)}, {answer200(body)}});
  CurlTransport transport;

  Result<HttpReply> first = get(transport, server.url(), "OAuth a=\"1\"");
  Result<HttpReply> second = get(transport, server.url(), "OAuth a=\"1\"");
  transport.start(7, server.url(), "OAuth a=\"1\"");
  std::optional<Exchange> third = transport.next(10s);

  for (const Result<HttpReply>* reply : {&first, &second, &third->reply}) {
    ASSERT_TRUE(*reply) << reply->error().message;
    EXPECT_EQ((*reply)->status, 200);
    EXPECT_EQ((*reply)->body, body);
  }
  EXPECT_EQ(third->tag, 7u);
  EXPECT_FALSE(transport.next(0ms));
  EXPECT_EQ(server.connections(), 1);
  std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], requests[0]);
  EXPECT_EQ(requests[2], requests[0]);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("GET /page HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: flockscope/" FLOCKSCOPE_VERSION "\r\n"),
            std::string::npos)
      << request;
  EXPECT_NE(request.find("\r\nAuthorization: OAuth a=\"1\"\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos) << request;
}

// A request without authorization (the public services') carries no
// Authorization header at all, not even an empty one.
TEST(CurlTransportTest, ARequestWithoutAuthorizationSendsNoAuthorizationHeader) {
  TestEnvironment environment;
  TlsServer server({Answer(answer200("{}"))});
  CurlTransport transport;
  Result<HttpReply> reply = get(transport, server.url(), "");
  ASSERT_TRUE(reply) << reply.error().message;
  std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(lowerAscii(requests[0]).find("authorization"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept-Encoding: gzip, deflate\r\n"), std::string::npos)
      << requests[0];
}

// The reply lists the answer's header fields with lower-case names, and
// finds one whatever the case of the name asked for; the body is inflated.
TEST(CurlTransportTest, ReplyCarriesTheAnswersHeaderFields) {
  TestEnvironment environment;
  const std::string body = pageText();
  TlsServer server({Answer(answer200(gzipped(body), true, std::string::npos,
                                     "X-Rate-Limit-Reset: 1700000000\r\nx-Empty:\r\n"))});
  CurlTransport transport;
  Result<HttpReply> reply = get(transport, server.url(), "OAuth x");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, body);
  EXPECT_EQ(reply->header("x-rate-limit-reset"), "1700000000");
  EXPECT_EQ(reply->header("X-RATE-LIMIT-RESET"), "1700000000");
  EXPECT_EQ(reply->header("Content-Encoding"), "gzip");
  EXPECT_EQ(reply->header("x-empty"), "");
  EXPECT_EQ(reply->header("x-rate-limit"), std::nullopt);
  std::vector<std::string> names;
  for (const auto& [name, value] : reply->headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "content-encoding",
                                             "x-rate-limit-reset", "x-empty", "content-length"}));
}

// Answers that go wrong on the way, with a stall limit of 0.5 s: each one is a
// failure with its reason, in about the time its limit allows. Each case is
// a test of its own, so that the stalls run side by side.
struct BrokenAnswer {
  const char* name;
  Answer answer;
  Failure::Kind kind;
  std::string message;
  double min_seconds = 0;
};

std::vector<BrokenAnswer> brokenAnswers() {
  const std::string text = pageText();
  const std::string packed = gzipped(text);
  const std::string too_slow =
      "Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 500 ms";
  const std::string reset =
      "Failure when receiving data from the peer: Recv failure: "
      "Connection reset by peer";
  // A gzip header, then a deflate block of the reserved type 3.
  const std::string corrupt = std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07", 11);
  using enum Failure::Kind;
  return {
      {"BodyStallsHalfway",
       {answer200(text.substr(0, 1), false, text.size()), Answer::kStall},
       kTransport,
       too_slow,
       0.5},
      // libcurl's time-out, not the end of stream that the cut gzip body
      // misses
      {"GzipBodyStallsHalfway",
       {answer200(packed.substr(0, 1), true, packed.size()), Answer::kStall},
       kTransport,
       too_slow,
       0.5},
      {"NoAnswerAtAll", {"", Answer::kStall}, kTransport, too_slow, 0.5},
      {"GzipBodyCompleteByItsLengthCutBeforeItsEndOfStream",
       {answer200(packed.substr(0, packed.size() - 8), true)},
       kTransport,
       "compressed answer ends before its end of stream"},
      {"CorruptGzipBody",
       {answer200(corrupt, true)},
       kTransport,
       "corrupt compressed answer: invalid block type"},
      {"ResetHalfwayThroughTheBody",
       {answer200(text.substr(0, 1000), false, text.size()), Answer::kReset},
       kTransport,
       reset},
      {"ResetHalfwayThroughAGzipBody",
       {answer200(packed.substr(0, packed.size() / 2), true, packed.size()), Answer::kReset},
       kTransport,
       reset},
      {"ClosedBeforeAnyByteOfAnswer",
       {"", Answer::kClose},
       kNotProcessed,
       "Server returned nothing (no headers, no data): Empty reply from server"},
      {"ResetBeforeAnyByteOfAnswer", {"", Answer::kReset}, kNotProcessed, reset},
  };
}

// A failing case is named in the test's output.
void PrintTo(const BrokenAnswer& c, std::ostream* out) { *out << c.name; }

class BrokenAnswerTest : public testing::TestWithParam<BrokenAnswer> {};

TEST_P(BrokenAnswerTest, FailsWithItsReason) {
  const BrokenAnswer& c = GetParam();
  TestEnvironment environment;
  TlsServer server({c.answer});
  CurlTransport transport(kShortSettings);
  Clock::time_point start = Clock::now();
  Result<HttpReply> reply = get(transport, server.url(), "OAuth x");
  double seconds = secondsSince(start);
  ASSERT_FALSE(reply) << reply->status;
  EXPECT_EQ(reply.error().message, c.message);
  EXPECT_EQ(reply.error().kind, c.kind);
  EXPECT_GE(seconds, c.min_seconds * 0.9);
  EXPECT_LT(seconds, c.min_seconds + 3);
  std::printf("  %s: %.2f s\n", c.name, seconds);
}

INSTANTIATE_TEST_SUITE_P(CurlTransportTest, BrokenAnswerTest, testing::ValuesIn(brokenAnswers()),
                         [](const testing::TestParamInfo<BrokenAnswer>& tested) {
                           return std::string(tested.param.name);
                         });

// A peer that takes the TCP connection and never answers the TLS hello
// fails the exchange when the set-up limit passes, with nothing sent.
TEST(CurlTransportTest, SilentPeerFailsAtTheSetUpLimit) {
  TestEnvironment environment;
  Listener silent;
  CurlTransport transport({.connect = 500ms, .stall = 30s});
  Clock::time_point start = Clock::now();
  Result<HttpReply> reply = get(transport, silent.url(), "OAuth x");
  double seconds = secondsSince(start);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Failure::Kind::kTransport);
  EXPECT_EQ(reply.error().message, "Timeout was reached: SSL connection timeout");
  EXPECT_GE(seconds, 0.45);
  EXPECT_LT(seconds, 3.5);
}

// The rule for a request the server did not process.
TEST(CurlTransportTest, FailureKindOfLibcurlsEnding) {
  using enum Failure::Kind;
  const char kRefused[] = "HTTP/2 stream 3 was not closed cleanly: REFUSED_STREAM (err 7)";
  const char kOther[] = "HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)";
  struct Case {
    CURLcode code;
    bool body_started;
    long status;
    const char* error_text;
    Failure::Kind kind;
  } cases[] = {
      {CURLE_SEND_ERROR, false, 0, "", kNotProcessed},
      {CURLE_RECV_ERROR, false, 0, "", kNotProcessed},
      {CURLE_HTTP2, false, 0, "", kNotProcessed},
      {CURLE_GOT_NOTHING, false, 0, "", kNotProcessed},
      // streams past a GOAWAY, as libcurl 7.88.1 ends them
      {CURLE_FAILED_INIT, false, 0, "[CONN-1-0] send: no filter connected", kNotProcessed},
      {CURLE_PARTIAL_FILE, false, 0, "HTTP/2 stream 5 was not closed cleanly", kNotProcessed},
      // some of the answer came: the server acted on the request
      {CURLE_RECV_ERROR, true, 200, "", kTransport},
      {CURLE_RECV_ERROR, false, 200, "", kTransport},
      {CURLE_PARTIAL_FILE, true, 200, "", kTransport},
      {CURLE_SEND_ERROR, true, 0, "", kTransport},
      {CURLE_HTTP2_STREAM, false, 0, kRefused, kNotProcessed},
      {CURLE_HTTP2_STREAM, true, 200, kRefused, kNotProcessed},
      {CURLE_HTTP2_STREAM, false, 0, kOther, kTransport},
      // a time-out may come after the server acted; the others never
      // reached a server
      {CURLE_OPERATION_TIMEDOUT, false, 0, "", kTransport},
      {CURLE_COULDNT_CONNECT, false, 0, "", kTransport},
      {CURLE_PEER_FAILED_VERIFICATION, false, 0, "", kTransport},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureKind({static_cast<int>(c.code), c.body_started, c.status, c.error_text}),
              c.kind)
        << curl_easy_strerror(c.code) << " " << c.body_started << " " << c.status << " "
        << c.error_text;
  }
}

// libcurl takes no string of more than 8,000,000 bytes: such a URL is
// refused for its length, with nothing sent.
TEST(CurlTransportTest, UrlTooLongForLibcurlIsRefusedForItsLength) {
  CurlTransport transport;
  std::string url = "https://127.0.0.1:9/" + std::string(8'000'000, 'a');
  Result<HttpReply> reply = get(transport, url, "OAuth x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Failure::Kind::kTransport);
  EXPECT_EQ(reply.error().message, "request URL too long");
}

}  // namespace
}  // namespace flockscope
