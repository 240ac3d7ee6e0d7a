/*
 * Reads and waits on std::chrono::system_clock in Unix milliseconds, through one function-local
 * static built on the first call to systemClock() and shared by its callers.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace flockscope {

std::int64_t SystemClock::nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepUntil(std::int64_t unix_milliseconds) {
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_milliseconds)));
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace flockscope
