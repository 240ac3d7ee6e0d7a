// The network seam: HTTPS GETs with an Authorization header, one at a time
// or several side by side.
#ifndef FLOCKSCOPE_API_TRANSPORT_H_
#define FLOCKSCOPE_API_TRANSPORT_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure.h"

namespace flockscope {

// An answer that arrived: its status, its body with any content coding
// removed, and its header fields.
struct HttpReply {
  long status = 0;
  std::string body;
  // The header fields in the order they came, each name in lower case.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header field called `name`, compared without
  // regard to case; nothing when the answer has none.
  std::optional<std::string_view> header(std::string_view name) const {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto same = [&](char a, char b) { return lower(a) == lower(b); };
    for (const auto& [field, value] : headers) {
      if (std::ranges::equal(field, name, same)) return value;
    }
    return std::nullopt;
  }
};

// An exchange that ended, named by the tag it was started with.
struct Exchange {
  std::uint64_t tag;
  Result<HttpReply> reply;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends GET `url` with the header "Authorization: <authorization>" and
  // blocks until the answer is read; a kTransport failure when none arrived.
  virtual Result<HttpReply> get(const std::string& url, const std::string& authorization) = 0;

  // Starts the same exchange, to run alongside the others started; its end
  // comes from next() under `tag`.
  virtual void start(std::uint64_t tag, std::string url, std::string authorization);

  // Blocks until one started exchange has ended and gives it. Gives nothing
  // when `timeout` passes first, or at once when no exchange is under way.
  //
  // This base runs the started exchanges one after the other through get(),
  // in the order started; a transport that can run them at once overrides
  // both start() and next().
  virtual std::optional<Exchange> next(std::optional<std::chrono::milliseconds> timeout);

 private:
  struct Queued {
    std::uint64_t tag;
    std::string url, authorization;
  };
  std::deque<Queued> queued_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TRANSPORT_H_
