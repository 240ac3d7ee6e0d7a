#include "api/curlTransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

namespace flockscope {
namespace {

// The JSON decoder reads up to 64 bytes past the end of the body.
constexpr std::size_t kPadding = 64;

struct Receiver {
  std::string* body;
  bool too_large = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* receiver = static_cast<Receiver*>(user);
  std::size_t n = size * count;
  std::string& body = *receiver->body;
  if (body.size() + n > kMaxBodyBytes) {
    receiver->too_large = true;
    return 0;  // makes libcurl abandon the transfer
  }
  if (body.capacity() < body.size() + n + kPadding) {
    body.reserve(std::max(body.capacity() * 2, body.size() + n + kPadding));
  }
  body.append(data, n);
  return n;
}

// libcurl loads only its built-in CA bundle; add OpenSSL's default verify
// paths so that SSL_CERT_FILE and SSL_CERT_DIR are honoured as they are by
// other OpenSSL clients.
CURLcode addDefaultVerifyPaths(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

}  // namespace

CurlTransport::CurlTransport() {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_ = curl_easy_init();
  if (handle_ == nullptr) return;
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, addDefaultVerifyPaths);
  curl_easy_setopt(handle_, CURLOPT_USERAGENT,
                   "flockscope/"
                   "0.1");
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, receive);
}

CurlTransport::~CurlTransport() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

HttpReply CurlTransport::get(const std::string& url, const std::string& authorization) {
  HttpReply reply;
  if (handle_ == nullptr) {
    reply.failure = "cannot initialise libcurl";
    return reply;
  }
  std::string header = "Authorization: " + authorization;
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  char error_text[CURL_ERROR_SIZE] = "";
  Receiver receiver{&reply.body};

  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &receiver);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text);
  CURLcode code = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);

  if (code != CURLE_OK) {
    if (receiver.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      reply.failure = "answer body larger than 64 MiB";
    } else {
      reply.failure = curl_easy_strerror(code);
      if (error_text[0] != '\0') reply.failure += std::string(": ") + error_text;
    }
    reply.body.clear();
    return reply;
  }
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body.reserve(reply.body.size() + kPadding);
  return reply;
}

}  // namespace flockscope
