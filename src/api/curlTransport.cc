#include "api/curlTransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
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

// Trust OpenSSL's default verify paths (its default bundle and certificate
// directory, or SSL_CERT_FILE and SSL_CERT_DIR where set), as other OpenSSL
// clients do; libcurl alone would not look at them.
CURLcode addDefaultVerifyPaths(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

}  // namespace

CurlTransport::CurlTransport() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* handle = curl_easy_init();
  handle_ = handle;
  if (handle == nullptr) {
    setup_failure_ = "cannot initialise libcurl";
    return;
  }
  // Each setting carries a limit, the trust or the way to the body: when
  // libcurl refuses one, the handle is not used.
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
  // The system store is libcurl's certificate directory (read lazily, one
  // certificate per issuer looked up) together with OpenSSL's default paths;
  // libcurl's copy of the whole bundle would only be parsed a second time.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_SSL_CTX_FUNCTION, addDefaultVerifyPaths);
  set(CURLOPT_USERAGENT, "flockscope/0.1");
  set(CURLOPT_WRITEFUNCTION, BodyReceiver::receive);
  if (code != CURLE_OK) {
    setup_failure_ = std::string("cannot set up libcurl: ") + curl_easy_strerror(code);
  }
}

CurlTransport::~CurlTransport() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpReply> CurlTransport::get(const std::string& url, const std::string& authorization) {
  auto failed = [](std::string reason) {
    return Failure{Failure::Kind::kTransport, std::move(reason)};
  };
  if (!setup_failure_.empty()) return failed(setup_failure_);
  CURL* handle = static_cast<CURL*>(handle_);
  // Filled in place: the body is not moved again on the way out.
  Result<HttpReply> result = HttpReply{};
  HttpReply& reply = *result;
  // libcurl takes no string longer than 8,000,000 bytes.
  if (CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()); code != CURLE_OK) {
    return failed(code == CURLE_BAD_FUNCTION_ARGUMENT ? "request URL too long"
                                                      : curl_easy_strerror(code));
  }
  std::string header = "Authorization: " + authorization;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_slist* all_headers =
      headers == nullptr ? nullptr : curl_slist_append(headers, "Accept-Encoding: gzip, deflate");
  if (all_headers == nullptr) {
    curl_slist_free_all(headers);
    return failed(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  headers = all_headers;
  char error_text[CURL_ERROR_SIZE] = "";
  BodyReceiver receiver(handle, &reply.body);

  // Pointers only: libcurl refuses none of them.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  CURLcode code = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  std::string body_failure = receiver.failure();
  if (code == CURLE_FILESIZE_EXCEEDED) body_failure = kTooLarge;
  if (!body_failure.empty()) return failed(body_failure);
  if (code != CURLE_OK) {
    std::string reason = curl_easy_strerror(code);
    if (error_text[0] != '\0') reason += std::string(": ") + error_text;
    return failed(reason);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body.reserve(reply.body.size() + kPadding);
  return result;
}

}  // namespace flockscope
