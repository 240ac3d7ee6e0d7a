// The network seam: HTTPS GETs with an Authorization header, run side by
// side and given back as they end.
#ifndef FLOCKSCOPE_API_TRANSPORT_H_
#define FLOCKSCOPE_API_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"

namespace flockscope {

// The largest answer body a transport takes; a larger one fails its
// exchange. A page of 200 real statuses is 0.5-1.2 MB of JSON, 2.7 MB if every status
// were as large as the largest ones seen (13 KB). The limit bounds what one
// page can cost: texts of distinct short hashtags, which fill both the word
// and the hashtag table of the report, take some 35 bytes of memory per
// byte, so a 4 MiB page peaks under 150 MiB and three pages under 400 MiB.
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;

// An answer that arrived: its status, its headers and its body with any
// content coding removed.
struct HttpReply {
  long status = 0;
  std::string body;
  // Name (in lower case) and value of each header, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header named `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

// An exchange that ended, named by the tag it was started with.
struct Exchange {
  std::uint64_t tag;
  Result<HttpReply> reply;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Starts GET `url` with the header "Authorization: <authorization>" (none
  // at all when `authorization` is empty), to run alongside the others
  // started; its end comes from next() under `tag`.
  virtual void start(std::uint64_t tag, std::string url, std::string authorization) = 0;

  // Blocks until one started exchange has ended and gives it: its answer, or
  // a kTransport failure when none arrived (kNotProcessed when the server is
  // known not to have processed the request). Gives nothing when `timeout`
  // passes first, or at once when no exchange is under way.
  virtual std::optional<Exchange> next(std::optional<std::chrono::milliseconds> timeout) = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TRANSPORT_H_
