// One transport shared by the clients of several networks: each client
// sends over a port of its own, with tags of its own, and a wait on the hub
// takes whichever exchange ends first, for whichever port started it.
#ifndef FLOCKSCOPE_API_TRANSPORT_HUB_H_
#define FLOCKSCOPE_API_TRANSPORT_HUB_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/transport.h"
#include "base/clock.h"

namespace flockscope {

class TransportHub {
 public:
  // Sends over `transport`, which it owns, timing its waits by `clock`.
  explicit TransportHub(std::unique_ptr<Transport> transport, Clock& clock = systemClock());
  TransportHub(const TransportHub&) = delete;
  TransportHub& operator=(const TransportHub&) = delete;

  // The clock its waits are timed by.
  Clock& clock() const { return clock_; }

  // A new port: a Transport whose exchanges are its own, whatever their
  // tags; the hub outlives it.
  std::unique_ptr<Transport> port();

  // Whether an exchange of any port is under way, or has ended and waits
  // for its port.
  bool busy() const { return !owners_.empty() || waiting_ != 0; }
  // The exchanges that ended and wait for their ports.
  std::size_t waiting() const { return waiting_; }

  // Waits up to `timeout` (none: without end) for one exchange under way to
  // end and keeps it for its port; whether one did. False at once when
  // none is under way.
  bool take(std::optional<std::chrono::milliseconds> timeout);

  // The next exchange of port `port` that ended, waiting up to `timeout`
  // for one while the port has one under way (the others' that end
  // meanwhile are kept for their ports); nothing when the time passes or
  // the port has none under way.
  std::optional<Exchange> next(std::size_t port, std::optional<std::chrono::milliseconds> timeout);

  // Starts `url` for port `port` under its tag `tag`.
  void start(std::size_t port, std::uint64_t tag, std::string url, std::string authorization);

 private:
  struct Port {
    std::size_t under_way = 0;   // started, not yet ended
    std::deque<Exchange> ended;  // ended, not yet given to the port
  };

  std::unique_ptr<Transport> transport_;
  Clock& clock_;
  std::vector<Port> ports_;
  // By the hub's own tag: the port and its tag.
  std::unordered_map<std::uint64_t, std::pair<std::size_t, std::uint64_t>> owners_;
  std::uint64_t next_tag_ = 0;
  std::size_t waiting_ = 0;  // exchanges ended and kept for their ports
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_TRANSPORT_HUB_H_
