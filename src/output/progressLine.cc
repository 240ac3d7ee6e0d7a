#include "output/progressLine.h"

#include <csignal>

#include "api/exchange.h"
#include "base/terminalText.h"

namespace flockscope {
namespace {

// Set before the line's first byte is written, cleared once it is erased,
// so that a signal handler erases it only when it may be there.
volatile std::sig_atomic_t line_shown = 0;

}  // namespace

void ProgressLine::show(std::string_view text) {
  if (!enabled_) return;
  shown_ = true;
  line_shown = 1;
  err_ << '\r' << text << std::flush;
}

void ProgressLine::erase() {
  if (!shown_) return;
  err_ << kEraseLine << std::flush;
  shown_ = false;
  line_shown = 0;
}

bool progressLineShown() { return line_shown != 0; }

void printRateLimitWait(std::string_view username, std::int64_t until, std::ostream& err) {
  err << "rate limit reached for @";
  writeServiceText(err, username);
  err << ": waiting until " << utcTimeOfDay(until) << " UTC\n" << std::flush;
}

}  // namespace flockscope
