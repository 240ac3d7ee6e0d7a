/*
 * Lets several ports send over one transport by giving each exchange a tag of the hub's own and
 * turning it back into the port's tag when it ends. take moves one ended exchange from the
 * transport into its port's queue, and next empties that queue, calling take while it is empty. A
 * port that waits therefore also collects the exchanges of the others.
 */
#include "api/transportHub.h"

#include <algorithm>

namespace flockscope {
namespace {

// A port of a hub: its Transport seam.
class HubPort : public Transport {
 public:
  HubPort(TransportHub& hub, std::size_t index) : hub_(hub), index_(index) {}

  void start(std::uint64_t tag, std::string url, std::string authorization) override {
    hub_.start(index_, tag, std::move(url), std::move(authorization));
  }

  std::optional<Exchange> next(std::optional<std::chrono::milliseconds> timeout) override {
    return hub_.next(index_, timeout);
  }

 private:
  TransportHub& hub_;
  std::size_t index_;
};

}  // namespace

TransportHub::TransportHub(std::unique_ptr<Transport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(clock) {}

std::unique_ptr<Transport> TransportHub::port() {
  ports_.emplace_back();
  // The port keeps an index and not a pointer, because ports_ may move its elements as it grows.
  return std::make_unique<HubPort>(*this, ports_.size() - 1);
}

void TransportHub::start(std::size_t port, std::uint64_t tag, std::string url,
                         std::string authorization) {
  // Ports may use equal tags: if ports 0 and 1 both start tag 7 on a new hub, the transport sees 0
  // and 1, and the answer to 1 goes to port 1 as 7.
  const std::uint64_t own = next_tag_++;
  owners_.emplace(own, std::make_pair(port, tag));
  ++ports_[port].under_way;
  transport_->start(own, std::move(url), std::move(authorization));
}

bool TransportHub::take(std::optional<std::chrono::milliseconds> timeout) {
  if (owners_.empty()) return false;
  std::optional<Exchange> exchange = transport_->next(timeout);
  if (!exchange) return false;
  auto owner = owners_.find(exchange->tag);
  if (owner == owners_.end()) return true;  // no exchange of a port: nothing waits for it
  auto [index, tag] = owner->second;
  owners_.erase(owner);
  Port& port = ports_[index];
  --port.under_way;
  port.ended.push_back(Exchange{tag, std::move(exchange->reply)});
  // The exchange left owners_ above and is counted here, so busy() stays true until its port
  // fetches it.
  ++waiting_;
  return true;
}

std::optional<Exchange> TransportHub::next(std::size_t index,
                                           std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::int64_t> deadline;
  if (timeout) deadline = clock_.nowMilliseconds() + timeout->count();
  for (;;) {
    Port& port = ports_[index];
    if (!port.ended.empty()) {
      Exchange exchange = std::move(port.ended.front());
      port.ended.pop_front();
      --waiting_;
      return exchange;
    }
    // Exchanges of other ports alone are no reason to wait here.
    if (port.under_way == 0) return std::nullopt;
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      left = std::chrono::milliseconds(
          std::max<std::int64_t>(0, *deadline - clock_.nowMilliseconds()));
    }
    if (!take(left)) return std::nullopt;
    // The time is up and the exchange just taken was another port's, so stop; going on could drain
    // the others' exchanges long past the deadline.
    if (deadline && left->count() == 0 && ports_[index].ended.empty()) return std::nullopt;
  }
}

}  // namespace flockscope
