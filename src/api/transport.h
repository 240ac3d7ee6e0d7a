// The network seam: HTTPS GETs with an Authorization header, one at a time
// or several side by side.
#ifndef FLOCKSCOPE_API_TRANSPORT_H_
#define FLOCKSCOPE_API_TRANSPORT_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "failure.h"

namespace flockscope {

// An answer that arrived: its status and its body with any content coding
// removed.
struct HttpReply {
  long status = 0;
  std::string body;
  std::string rate_limit_reset;  // the x-rate-limit-reset header, when present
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
