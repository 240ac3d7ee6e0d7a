#include "api/transport.h"

namespace flockscope {

void Transport::start(std::uint64_t tag, std::string url, std::string authorization) {
  queued_.push_back({tag, std::move(url), std::move(authorization)});
}

std::optional<Exchange> Transport::next(std::optional<std::chrono::milliseconds> /*timeout*/) {
  if (queued_.empty()) return std::nullopt;
  Queued exchange = std::move(queued_.front());
  queued_.pop_front();
  return Exchange{exchange.tag, get(exchange.url, exchange.authorization)};
}

}  // namespace flockscope
