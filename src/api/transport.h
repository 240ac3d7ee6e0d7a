// The network seam: one HTTPS GET with an Authorization header.
#ifndef FLOCKSCOPE_API_TRANSPORT_H_
#define FLOCKSCOPE_API_TRANSPORT_H_

#include <string>

namespace flockscope {

struct HttpReply {
  long status = 0;      // HTTP status; meaningless when `failure` is set
  std::string body;     // decoded body (compression removed)
  std::string failure;  // non-empty when no answer arrived: the reason
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends GET `url` with the header "Authorization: <authorization>" and
  // blocks until the answer is read or the exchange has failed. The body's
  // capacity leaves at least 64 bytes of slack after its end, for the JSON
  // decoder.
  virtual HttpReply get(const std::string& url, const std::string& authorization) = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TRANSPORT_H_
