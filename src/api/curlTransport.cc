#include "api/curlTransport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace flockscope {
namespace {

// The JSON decoder reads up to 64 bytes past the end of the body; with that
// room reserved it parses the body in place instead of copying it.
constexpr std::size_t kPadding = 64;
// A page of 200 statuses is about 1 MiB of JSON.
constexpr std::size_t kInitialBody = 1u << 20;
constexpr std::size_t kInflateChunk = 256u << 10;
constexpr char kTooLarge[] = "answer body larger than 4 MiB";
static_assert(kMaxBodyBytes == 4u << 20, "kTooLarge names the limit");

// Collects one answer body, inflating a gzip or deflate encoding itself:
// libcurl's own decoder takes a compressed stream that stops early as
// complete, and the size limit must hold for the inflated bytes.
class BodyReceiver {
 public:
  BodyReceiver(CURL* handle, std::string* body) : handle_(handle), body_(body) {}
  ~BodyReceiver() {
    if (inflating_) inflateEnd(&stream_);
  }
  BodyReceiver(const BodyReceiver&) = delete;
  BodyReceiver& operator=(const BodyReceiver&) = delete;

  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self) {
    std::size_t n = size * count;
    return static_cast<BodyReceiver*>(self)->take(data, n) ? n : 0;
  }

  // Why the transfer was abandoned, or why the finished body is unusable;
  // empty when the body is complete.
  std::string failure() const {
    if (!failure_.empty()) return failure_;
    if (inflating_ && !stream_end_) return "compressed answer ends before its end of stream";
    return {};
  }

 private:
  bool take(const char* data, std::size_t n) {
    if (!started_ && !start()) return false;
    if (!inflating_) return append(data, n);
    if (stream_end_) return true;  // bytes after the end of the stream are not read
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(n);
    std::string& body = *body_;
    while (stream_.avail_in > 0 && !stream_end_) {
      // Inflate straight into the body; one byte past the limit shows that
      // the answer is too large.
      std::size_t room = std::min<std::size_t>(kInflateChunk, kMaxBodyBytes + 1 - body.size());
      reserveFor(room);
      int result = Z_OK;
      body.resize_and_overwrite(body.size() + room, [&](char* p, std::size_t size) {
        stream_.next_out = reinterpret_cast<Bytef*>(p + size - room);
        stream_.avail_out = static_cast<uInt>(room);
        result = inflate(&stream_, Z_NO_FLUSH);
        return size - stream_.avail_out;
      });
      if (result == Z_STREAM_END) {
        stream_end_ = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        failure_ = std::string("corrupt compressed answer: ") +
                   (stream_.msg != nullptr ? stream_.msg : "inflate failed");
        return false;
      }
      if (body.size() > kMaxBodyBytes) {
        failure_ = kTooLarge;
        return false;
      }
    }
    return true;
  }

  // Looks at the answer's Content-Encoding when its first body bytes come.
  bool start() {
    started_ = true;
    curl_header* header = nullptr;
    if (curl_easy_header(handle_, "Content-Encoding", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
      return true;
    }
    // Content codings are case-insensitive tokens.
    std::string encoding = header->value;
    for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (encoding == "identity") return true;
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
      failure_ = "answer in an unsupported content encoding: " + std::string(encoding);
      return false;
    }
    // 15 + 32: a window of 32 KiB, with either a gzip or a zlib header.
    if (inflateInit2(&stream_, 15 + 32) != Z_OK) {
      failure_ = "cannot set up zlib";
      return false;
    }
    inflating_ = true;
    return true;
  }

  bool append(const char* data, std::size_t n) {
    std::string& body = *body_;
    if (body.size() + n > kMaxBodyBytes) {
      failure_ = kTooLarge;
      return false;
    }
    reserveFor(n);
    body.append(data, n);
    return true;
  }

  // Room for `n` more bytes and the padding, growing at least twofold and
  // starting at the size of a typical page.
  void reserveFor(std::size_t n) {
    std::string& body = *body_;
    if (body.capacity() < body.size() + n + kPadding) {
      body.reserve(std::max({body.capacity() * 2, body.size() + n + kPadding, kInitialBody}));
    }
  }

  CURL* handle_;
  std::string* body_;
  z_stream stream_{};
  bool started_ = false;
  bool inflating_ = false;
  bool stream_end_ = false;
  std::string failure_;
};

// Adds OpenSSL's default certificate directory, or the directories that
// SSL_CERT_DIR lists (separated by colons), to libcurl's one. A hashed
// directory is read lazily: a verification opens only the files named after
// the issuers it looks up. A bundle file is loaded, whole, only where
// SSL_CERT_FILE names one: the default bundle is made from the certificates of
// the default directory, and parsing all of it would cost most of a short
// session's CPU time. SSL_CERT_DIR and SSL_CERT_FILE are OpenSSL's own
// variables, handled as SSL_CTX_set_default_verify_paths handles them: OpenSSL
// reads both itself (X509_FILETYPE_DEFAULT), and the file's is only looked at
// here, as OpenSSL looks at it (secure_getenv), to see whether it is set.
CURLcode addSystemStore(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (directory != nullptr) X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
  if (secure_getenv(X509_get_default_cert_file_env()) != nullptr) {
    X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (file != nullptr) X509_LOOKUP_load_file(file, nullptr, X509_FILETYPE_DEFAULT);
  }
  // A location that cannot be read only trusts nothing more; its error must
  // not be taken for one of the handshake's.
  ERR_clear_error();
  return CURLE_OK;
}

// Sets the options every easy handle of the transport carries. Each one
// carries a limit, the trust or the way to the body: when libcurl refuses
// one, the handle is not used, and the reason is returned.
std::optional<std::string> configure(CURL* handle) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  // The system store is libcurl's certificate directory together with
  // OpenSSL's (see addSystemStore), never libcurl's bundle file, which would
  // be parsed whole for every process.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_SSL_CTX_FUNCTION, addSystemStore);
  set(CURLOPT_USERAGENT, "flockscope/0.1");
  set(CURLOPT_WRITEFUNCTION, BodyReceiver::receive);
  if (code == CURLE_OK) return std::nullopt;
  return std::string("cannot set up libcurl: ") + curl_easy_strerror(code);
}

Failure transportFailure(std::string reason) {
  return Failure{Failure::Kind::kTransport, std::move(reason)};
}

}  // namespace

// One exchange on one easy handle: the request's headers, the answer's body
// and libcurl's error text. The handle keeps its connection for the next.
class CurlTransport::Transfer {
 public:
  Transfer(void* handle, std::uint64_t tag) : handle_(static_cast<CURL*>(handle)), tag_(tag) {}
  ~Transfer() {
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void* handle() const { return handle_; }
  std::uint64_t tag() const { return tag_; }

  // Sets the request on the handle; a failure when libcurl refuses it.
  std::optional<Failure> prepare(const std::string& url, const std::string& authorization) {
    std::string header = "Authorization: " + authorization;
    headers_ = curl_slist_append(nullptr, header.c_str());
    if (headers_ != nullptr) {
      curl_slist* more = curl_slist_append(headers_, "Accept-Encoding: gzip, deflate");
      if (more == nullptr) return transportFailure("out of memory for the request headers");
      headers_ = more;
    }
    if (headers_ == nullptr) return transportFailure("out of memory for the request headers");
    CURLcode code = curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    if (code == CURLE_BAD_FUNCTION_ARGUMENT) return transportFailure("request URL too long");
    if (code != CURLE_OK) return transportFailure(curl_easy_strerror(code));
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &receiver_);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text_);
    return std::nullopt;
  }

  // The outcome, once libcurl has ended the transfer with `code`.
  Result<HttpReply> finish(CURLcode code) {
    std::string body_failure = receiver_.failure();
    if (code == CURLE_FILESIZE_EXCEEDED) body_failure = kTooLarge;
    if (!body_failure.empty()) return transportFailure(body_failure);
    if (code != CURLE_OK) {
      std::string reason = curl_easy_strerror(code);
      if (error_text_[0] != '\0') reason += std::string(": ") + error_text_;
      return transportFailure(reason);
    }
    // Filled in place: the body is not moved again on the way out.
    Result<HttpReply> result = HttpReply{};
    HttpReply& reply = *result;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_header* reset = nullptr;
    if (curl_easy_header(handle_, "x-rate-limit-reset", 0, CURLH_HEADER, -1, &reset) == CURLHE_OK) {
      reply.headers.emplace_back("x-rate-limit-reset", reset->value);
    }
    body_.reserve(body_.size() + kPadding);
    reply.body = std::move(body_);
    return result;
  }

 private:
  CURL* handle_;
  std::uint64_t tag_;
  curl_slist* headers_ = nullptr;
  std::string body_;
  BodyReceiver receiver_{handle_, &body_};
  char error_text_[CURL_ERROR_SIZE] = "";
};

CurlTransport::CurlTransport() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* handle = curl_easy_init();
  handle_ = handle;
  if (handle == nullptr) {
    setup_failure_ = "cannot initialise libcurl";
  } else if (std::optional<std::string> refused = configure(handle)) {
    setup_failure_ = std::move(*refused);
  }
}

CurlTransport::~CurlTransport() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (auto& transfer : transfers_) {
    curl_multi_remove_handle(multi, transfer->handle());
    idle_.push_back(transfer->handle());
  }
  transfers_.clear();
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpReply> CurlTransport::get(const std::string& url, const std::string& authorization) {
  if (!setup_failure_.empty()) return transportFailure(setup_failure_);
  Transfer transfer(handle_, 0);
  if (std::optional<Failure> refused = transfer.prepare(url, authorization)) return *refused;
  return transfer.finish(curl_easy_perform(static_cast<CURL*>(handle_)));
}

void CurlTransport::start(std::uint64_t tag, std::string url, std::string authorization) {
  auto failNow = [&](Failure failure) { ended_.push_back(Exchange{tag, std::move(failure)}); };
  if (multi_ == nullptr) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return failNow(transportFailure("cannot initialise libcurl"));
    // One connection multiplexes every exchange where the server speaks
    // HTTP/2; otherwise at most kMaxConnections are opened and kept.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnections);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
    multi_ = multi;
  }
  void* handle = nullptr;
  if (!idle_.empty()) {
    handle = idle_.back();
    idle_.pop_back();
  } else if (CURL* created = curl_easy_init()) {
    std::optional<std::string> refused = configure(created);
    // Wait for the first connection to tell whether it multiplexes rather
    // than open one more at once.
    if (!refused && curl_easy_setopt(created, CURLOPT_PIPEWAIT, 1L) != CURLE_OK) {
      refused = "cannot set up libcurl: waiting for a multiplexed connection";
    }
    if (refused) {
      curl_easy_cleanup(created);
      return failNow(transportFailure(std::move(*refused)));
    }
    handle = created;
  } else {
    return failNow(transportFailure("cannot initialise libcurl"));
  }
  auto transfer = std::make_unique<Transfer>(handle, tag);
  std::optional<Failure> refused = transfer->prepare(url, authorization);
  if (!refused) {
    CURLMcode code = curl_multi_add_handle(static_cast<CURLM*>(multi_), handle);
    if (code != CURLM_OK) refused = transportFailure(curl_multi_strerror(code));
  }
  if (refused) {
    transfer.reset();
    idle_.push_back(handle);
    return failNow(std::move(*refused));
  }
  transfers_.push_back(std::move(transfer));
}

std::optional<Exchange> CurlTransport::next(std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    if (!ended_.empty()) {
      Exchange exchange = std::move(ended_.front());
      ended_.pop_front();
      return exchange;
    }
    if (transfers_.empty()) return std::nullopt;
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto done = std::find_if(transfers_.begin(), transfers_.end(),
                               [&](const auto& t) { return t->handle() == message->easy_handle; });
      if (done == transfers_.end()) continue;
      CURLcode result = message->data.result;
      curl_multi_remove_handle(multi, (*done)->handle());
      ended_.push_back(Exchange{(*done)->tag(), (*done)->finish(result)});
      idle_.push_back((*done)->handle());
      transfers_.erase(done);
    }
    if (code != CURLM_OK) {
      // The multi handle itself failed: every exchange under way ends with it.
      for (auto& transfer : transfers_) {
        curl_multi_remove_handle(multi, transfer->handle());
        ended_.push_back(Exchange{transfer->tag(), transportFailure(curl_multi_strerror(code))});
        idle_.push_back(transfer->handle());
      }
      transfers_.clear();
    }
    if (!ended_.empty()) continue;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1000));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

}  // namespace flockscope
