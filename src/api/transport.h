// The network seam: one HTTPS GET with an Authorization header.
#ifndef FLOCKSCOPE_API_TRANSPORT_H_
#define FLOCKSCOPE_API_TRANSPORT_H_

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

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends GET `url` with the header "Authorization: <authorization>" and
  // blocks until the answer is read; a kTransport failure when none arrived.
  virtual Result<HttpReply> get(const std::string& url, const std::string& authorization) = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TRANSPORT_H_
