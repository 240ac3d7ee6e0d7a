// Time behind one seam: what the program reads of the clock and how it
// waits, so that rate-limit waits and retries run on a fake clock in tests.
#ifndef FLOCKSCOPE_BASE_CLOCK_H_
#define FLOCKSCOPE_BASE_CLOCK_H_

#include <cstdint>

namespace flockscope {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since the Unix epoch.
  virtual std::int64_t nowMilliseconds() = 0;
  // Returns once nowMilliseconds() has reached `unix_milliseconds`.
  virtual void sleepUntil(std::int64_t unix_milliseconds) = 0;

  // Whole seconds since the Unix epoch.
  std::int64_t nowSeconds() { return floorSeconds(nowMilliseconds()); }

  static std::int64_t floorSeconds(std::int64_t milliseconds) {
    return milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
  }
};

// The system's real-time clock.
class SystemClock : public Clock {
 public:
  std::int64_t nowMilliseconds() override;
  void sleepUntil(std::int64_t unix_milliseconds) override;
};

// The process's real-time clock.
Clock& systemClock();

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_CLOCK_H_
