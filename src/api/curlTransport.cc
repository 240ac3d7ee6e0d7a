#include "api/curlTransport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"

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

struct EasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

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

  // libcurl's write callback. No exception leaves it: a failure is recorded
  // and the transfer abandoned.
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* receiver = static_cast<BodyReceiver*>(self);
    std::size_t n = size * count;
    try {
      if (receiver->take(data, n)) return n;
    } catch (...) {
      receiver->out_of_memory_ = true;  // the only exception its containers throw
    }
    return CURL_WRITEFUNC_ERROR;
  }

  // Why the body was abandoned while it came; empty when it was not.
  std::string abandoned() const {
    if (out_of_memory_) return "out of memory for the answer body";
    return failure_;
  }

  // Whether a compressed body ended before its end of stream.
  bool incomplete() const { return inflating_ && !stream_end_; }

  // Whether any byte of the body came.
  bool started() const { return started_; }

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
    std::string encoding = lowerAscii(header->value);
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
  bool out_of_memory_ = false;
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
// Only C functions are called: nothing can throw.
CURLcode addSystemStore(CURL*, void* ssl_ctx, void*) noexcept {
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

using SteadyClock = std::chrono::steady_clock;

// The shortest wait between two looks at the exchanges under way.
constexpr std::chrono::milliseconds kShortestLook{10};

// When an exchange's request went out: libcurl's pre-request callback marks
// it once the connection is set up or reused, so that neither the set-up
// (under its own limit) nor a wait for a free connection counts towards the
// exchange's duration.
struct SentAt {
  std::optional<SteadyClock::time_point> at;

  static int mark(void* self, char*, char*, int, int) noexcept {
    auto* sent = static_cast<SentAt*>(self);
    if (!sent->at) sent->at = SteadyClock::now();
    return CURL_PREREQFUNC_OK;
  }
};

// Whether an exchange stalls: fewer bytes of its answer's body came in the
// last `limit` than one a second (at least one), counted from its request.
// libcurl's own low-speed check looks once a second, in whole seconds; this
// one looks whenever the transport moves its exchanges on.
class StallWatch {
 public:
  explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) {}

  // Takes the body's size at `now`; true when the exchange stalls.
  bool stalls(SteadyClock::time_point sent, SteadyClock::time_point now, std::uint64_t received) {
    if (samples_.empty()) samples_.push_back({sent, 0});
    if (now - samples_.back().at >= limit_ / 8) samples_.push_back({now, received});
    // The base is the latest sample at least `limit_` old.
    while (samples_.size() > 1 && now - samples_[1].at >= limit_) samples_.pop_front();
    if (now - samples_.front().at < limit_) return false;
    auto least = static_cast<std::uint64_t>(std::max<std::int64_t>(1, limit_.count() / 1000));
    return received - samples_.front().received < least;
  }

 private:
  struct Sample {
    SteadyClock::time_point at;
    std::uint64_t received;
  };
  std::chrono::milliseconds limit_;
  std::deque<Sample> samples_;
};

// "300 seconds", or "400 ms" for a limit of no whole number of seconds.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return std::to_string(limit.count()) + " ms";
  return std::to_string(limit.count() / 1000) + " seconds";
}

// Sets the options every easy handle of the transport carries. Each one
// carries a limit, the trust or the way to the body: when libcurl refuses
// one, the handle is not used, and the reason is returned.
std::optional<std::string> configure(CURL* handle, const TransportSettings& settings) {
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  // The system store is libcurl's certificate directory together with
  // OpenSSL's (see addSystemStore), never libcurl's bundle file, which would
  // be parsed whole for every process.
  set(CURLOPT_CAINFO, nullptr);
  set(CURLOPT_SSL_CTX_FUNCTION, addSystemStore);
  set(CURLOPT_USERAGENT, "flockscope/" FLOCKSCOPE_VERSION);
  set(CURLOPT_WRITEFUNCTION, BodyReceiver::receive);
  set(CURLOPT_PREREQFUNCTION, SentAt::mark);
  if (!settings.http2) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Wait for the first connection to tell whether it multiplexes rather
  // than open one more at once.
  set(CURLOPT_PIPEWAIT, 1L);
  if (code == CURLE_OK) return std::nullopt;
  return std::string("cannot set up libcurl: ") + curl_easy_strerror(code);
}

Failure transportFailure(std::string reason) {
  return Failure{Failure::Kind::kTransport, std::move(reason)};
}

}  // namespace

// A request the server did not process can be sent again. Only what libcurl
// 7.88.1 shows for sure counts:
// - an HTTP/2 stream the server reset with REFUSED_STREAM, which it sends
//   for a stream it did not process, when libcurl names it;
// - a transfer that failed before any of its answer came, neither a status
//   nor a byte of body, on a connection that broke or closed (also one
//   closed by a GOAWAY before the stream was processed, which libcurl 7.88.1
//   reports as a failed initialisation, "send: no filter connected", or as a
//   partial file). Header bytes do not tell: a proxy's CONNECT answer counts
//   among them.
// Everything else, a time-out among them, may come after the server acted.
Failure::Kind failureKind(const CurlEnding& ending) {
  if (ending.code == CURLE_HTTP2_STREAM &&
      ending.error_text.find("REFUSED_STREAM") != std::string_view::npos) {
    return Failure::Kind::kNotProcessed;
  }
  bool nothing_received = !ending.body_started && ending.status == 0;
  switch (ending.code) {
    case CURLE_FAILED_INIT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return nothing_received ? Failure::Kind::kNotProcessed : Failure::Kind::kTransport;
    default:
      return Failure::Kind::kTransport;
  }
}

namespace {

// One easy handle and what one exchange on it holds: the request's headers,
// the answer's body and libcurl's error text. The handle is reused for the
// next exchange; its connection stays in the multi handle's pool.
class Transfer {
 public:
  explicit Transfer(EasyHandle handle) : handle_(std::move(handle)) {
    curl_easy_setopt(handle_.get(), CURLOPT_PRIVATE, static_cast<void*>(this));
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The transfer of a handle made by the constructor.
  static Transfer* of(CURL* handle) {
    void* self = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &self);
    return static_cast<Transfer*>(self);
  }

  CURL* handle() const { return handle_.get(); }

  std::uint64_t tag = 0;
  bool running = false;  // in the multi handle

  // Sets the request on the handle; a failure when libcurl refuses it.
  std::optional<Failure> prepare(const std::string& url, const std::string& authorization) {
    CURL* handle = handle_.get();
    std::string header = "Authorization: " + authorization;
    headers_.reset(curl_slist_append(nullptr, header.c_str()));
    if (headers_ == nullptr) return transportFailure("out of memory for the request headers");
    if (curl_slist_append(headers_.get(), "Accept-Encoding: gzip, deflate") == nullptr) {
      return transportFailure("out of memory for the request headers");
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code == CURLE_BAD_FUNCTION_ARGUMENT) return transportFailure("request URL too long");
    if (code != CURLE_OK) return transportFailure(curl_easy_strerror(code));
    body_.clear();
    sent_ = SentAt{};
    stall_.reset();
    receiver_.emplace(handle, &body_);
    error_text_[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&*receiver_));
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, static_cast<void*>(&sent_));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text_);
    return std::nullopt;
  }

  // Whether the exchange under way stalls at `now` under `limit`.
  bool stalls(SteadyClock::time_point now, std::chrono::milliseconds limit) {
    if (!sent_.at) return false;
    if (!stall_) stall_.emplace(limit);
    curl_off_t received = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
    return stall_->stalls(*sent_.at, now,
                          static_cast<std::uint64_t>(std::max<curl_off_t>(0, received)));
  }

  // When the exchange under way must have ended, once its request went out.
  std::optional<SteadyClock::time_point> deadline(std::chrono::milliseconds limit) const {
    if (!sent_.at) return std::nullopt;
    return *sent_.at + limit;
  }

  // The outcome, once libcurl has ended the transfer with `code`; the
  // handle is ready for the next prepare().
  Result<HttpReply> finish(CURLcode code) {
    Result<HttpReply> result = outcome(code);
    clear();
    return result;
  }

  // Drops what the exchange holds, for one that cannot run or end normally.
  void clear() {
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, nullptr);
    sent_ = SentAt{};
    stall_.reset();
    headers_.reset();
    receiver_.reset();
    body_ = std::string();
  }

 private:
  // A reason of the body's own (its size, a corrupt or unknown encoding)
  // wins; then libcurl's, when it reports a failure: a time-out or a reset
  // is what cut a compressed body short; then a compressed body that ended
  // early, which libcurl takes as complete.
  Result<HttpReply> outcome(CURLcode code) {
    CURL* handle = handle_.get();
    if (std::string abandoned = receiver_->abandoned(); !abandoned.empty()) {
      return std::unexpected(transportFailure(std::move(abandoned)));
    }
    if (code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(transportFailure(kTooLarge));
    if (code != CURLE_OK) {
      std::string reason = curl_easy_strerror(code);
      if (error_text_[0] != '\0') reason += std::string(": ") + error_text_;
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      return std::unexpected(
          Failure{failureKind({static_cast<int>(code), receiver_->started(), status, error_text_}),
                  std::move(reason)});
    }
    if (receiver_->incomplete()) {
      return std::unexpected(transportFailure("compressed answer ends before its end of stream"));
    }
    // Filled in place: the body is not moved again on the way out.
    Result<HttpReply> result = HttpReply{};
    HttpReply& reply = *result;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    // The fields of the final answer: not those of a proxy's CONNECT answer,
    // an interim 1xx answer or trailers.
    for (curl_header* field = nullptr;
         (field = curl_easy_nextheader(handle, CURLH_HEADER, -1, field)) != nullptr;) {
      std::string name = lowerAscii(field->name);
      // A field's value has no surrounding white space; libcurl 7.88 gives
      // an empty one as "\r".
      std::string_view value = field->value;
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
        value.remove_suffix(1);
      }
      reply.headers.emplace_back(std::move(name), value);
    }
    body_.reserve(body_.size() + kPadding);
    reply.body = std::move(body_);
    return result;
  }

  HeaderList headers_;
  std::string body_;
  SentAt sent_;
  std::optional<BodyReceiver> receiver_;
  std::optional<StallWatch> stall_;  // of the exchange under way, from its first look
  char error_text_[CURL_ERROR_SIZE] = "";
  EasyHandle handle_;  // last: cleaned up before what it points to
};

}  // namespace

struct CurlTransport::State {
  explicit State(TransportSettings limits_) : limits(limits_) {}
  // Every handle leaves the multi handle before either is cleaned up.
  ~State() {
    for (auto& transfer : transfers) {
      if (transfer->running) curl_multi_remove_handle(multi.get(), transfer->handle());
    }
  }

  // A transfer running the request, or the failure that kept it from
  // starting.
  Result<Transfer*> begin(const std::string& url, const std::string& authorization) {
    if (!setup_failure.empty()) return std::unexpected(transportFailure(setup_failure));
    Transfer* transfer = nullptr;
    if (!idle.empty()) {
      transfer = idle.back();
      idle.pop_back();
    } else {
      EasyHandle handle(curl_easy_init());
      if (handle == nullptr) return std::unexpected(transportFailure("cannot initialise libcurl"));
      if (std::optional<std::string> refused = configure(handle.get(), limits)) {
        return std::unexpected(transportFailure(std::move(*refused)));
      }
      transfer = transfers.emplace_back(std::make_unique<Transfer>(std::move(handle))).get();
    }
    std::optional<Failure> refused = transfer->prepare(url, authorization);
    if (!refused) {
      CURLMcode code = curl_multi_add_handle(multi.get(), transfer->handle());
      if (code != CURLM_OK) refused = transportFailure(curl_multi_strerror(code));
    }
    if (refused) {
      transfer->clear();
      idle.push_back(transfer);
      return std::unexpected(std::move(*refused));
    }
    transfer->running = true;
    ++running;
    return transfer;
  }

  // Lets libcurl move every transfer on, without waiting, and sets aside
  // each one that ended in `ended`, for next().
  void advance() {
    int still_running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = Transfer::of(message->easy_handle);
      end(transfer, transfer->finish(message->data.result));
    }
    if (code != CURLM_OK) {
      // The multi handle itself failed: every exchange under way ends with it.
      for (auto& transfer : transfers) {
        if (transfer->running) {
          transfer->clear();
          end(transfer.get(), std::unexpected(transportFailure(curl_multi_strerror(code))));
        }
      }
    }
    // An exchange still under way that stalls, or is past its duration
    // limit, is abandoned.
    SteadyClock::time_point now = SteadyClock::now();
    for (auto& transfer : transfers) {
      if (!transfer->running) continue;
      std::optional<SteadyClock::time_point> deadline = transfer->deadline(limits.exchange);
      if (transfer->stalls(now, limits.stall)) {
        transfer->clear();
        end(transfer.get(), std::unexpected(transportFailure(
                                "Timeout was reached: Operation too slow. Less than 1 bytes/sec "
                                "transferred the last " +
                                durationText(limits.stall))));
      } else if (deadline && now >= *deadline) {
        transfer->clear();
        end(transfer.get(), std::unexpected(transportFailure("answer took too long: not complete " +
                                                             durationText(limits.exchange) +
                                                             " after the request")));
      }
    }
  }

  // The earliest duration limit of the exchanges under way, if any.
  std::optional<SteadyClock::time_point> soonestDeadline() const {
    std::optional<SteadyClock::time_point> soonest;
    for (const auto& transfer : transfers) {
      if (!transfer->running) continue;
      std::optional<SteadyClock::time_point> deadline = transfer->deadline(limits.exchange);
      if (deadline && (!soonest || *deadline < *soonest)) soonest = deadline;
    }
    return soonest;
  }

  void end(Transfer* transfer, Result<HttpReply> reply) {
    curl_multi_remove_handle(multi.get(), transfer->handle());
    transfer->running = false;
    --running;
    ended.push_back(Exchange{transfer->tag, std::move(reply)});
    idle.push_back(transfer);
  }

  // Waits for activity on the transfers' connections, for libcurl's next
  // time-out or for the earliest duration limit, for at most `at_most`.
  void wait(std::chrono::milliseconds at_most) {
    if (std::optional<SteadyClock::time_point> deadline = soonestDeadline()) {
      // Rounded up: the limit has passed when the wait ends.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      at_most = std::min(at_most, left);
    }
    // Often enough for the stall check to see an exchange's body grow.
    if (running > 0) at_most = std::min(at_most, std::max(limits.stall / 8, kShortestLook));
    int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(at_most.count(), 0, 1000));
    curl_multi_poll(multi.get(), nullptr, 0, ms, nullptr);
  }

  TransportSettings limits;
  MultiHandle multi;
  std::vector<std::unique_ptr<Transfer>> transfers;  // every one made; destroyed before `multi`
  std::vector<Transfer*> idle;                       // free for the next exchange
  std::size_t running = 0;                           // in the multi handle
  std::deque<Exchange> ended;                        // ended, not yet given by next()
  std::string setup_failure;                         // why no exchange can be made, if none can
};

CurlTransport::CurlTransport(TransportSettings limits) : state_(std::make_unique<State>(limits)) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  State& state = *state_;
  state.multi.reset(curl_multi_init());
  if (state.multi == nullptr) {
    state.setup_failure = "cannot initialise libcurl";
    return;
  }
  // One connection multiplexes every exchange where the server speaks
  // HTTP/2; otherwise at most kMaxConnections are opened and kept.
  CURLM* multi = state.multi.get();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnections);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
}

CurlTransport::~CurlTransport() = default;

void CurlTransport::start(std::uint64_t tag, std::string url, std::string authorization) {
  State& state = *state_;
  Result<Transfer*> transfer = state.begin(url, authorization);
  if (!transfer) {
    state.ended.push_back(Exchange{tag, std::unexpected(transfer.error())});
    return;
  }
  (*transfer)->tag = tag;
}

std::optional<Exchange> CurlTransport::next(std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  State& state = *state_;
  for (;;) {
    if (!state.ended.empty()) {
      Exchange exchange = std::move(state.ended.front());
      state.ended.pop_front();
      return exchange;
    }
    if (state.running == 0) return std::nullopt;
    state.advance();
    if (!state.ended.empty()) continue;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    state.wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

}  // namespace flockscope
