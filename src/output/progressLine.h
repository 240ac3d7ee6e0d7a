// The progress line on standard error while timelines are fetched: shown
// only on a terminal, rewritten in place, erased before anything else is
// written there and when the process dies of SIGINT or SIGTERM; and the
// line that says an account waits for a rate limit.
#ifndef FLOCKSCOPE_OUTPUT_PROGRESS_LINE_H_
#define FLOCKSCOPE_OUTPUT_PROGRESS_LINE_H_

#include <cstdint>
#include <ostream>
#include <string_view>

namespace flockscope {

class ProgressLine {
 public:
  // Shows nothing unless `enabled`.
  ProgressLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  // Replaces the line by "\r" and `text`, flushed.
  void show(std::string_view text);
  // Erases the line if it is shown, flushed.
  void erase();

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
};

// Whether a progress line is on standard error now. Safe to call from a
// signal handler.
bool progressLineShown();

// The line saying that a rate-limited account waits until `until`.
void printRateLimitWait(std::string_view username, std::int64_t until, std::ostream& err);

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_PROGRESS_LINE_H_
