/*
 * Turns the running totals of a long read into one terminal line: each call of read() adds to the
 * counts, and only when the clock has reached the time of the next drawing is the text built and
 * shown.
 */
#include "output/readProgressLine.h"

#include <cstdio>
#include <sstream>

namespace flockscope {
namespace {

// `bytes` in MiB, one decimal.
std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

ReadProgressLine::ReadProgressLine(std::ostream& err, bool enabled, Clock& clock)
    : line_(err, enabled), clock_(clock) {
  if (enabled) next_ = clock_.nowMilliseconds() + kReadLineDelay;
}

void ReadProgressLine::read(std::uint64_t bytes, std::uint64_t posts) {
  bytes_ += bytes;
  posts_ += posts;
  // The totals grow before this test and the next, so a drawing also counts what came in while
  // none was due.
  if (!line_.enabled()) return;
  const std::int64_t now = clock_.nowMilliseconds();
  if (now < next_) return;
  next_ = now + kReadLineInterval;
  line_.show(text());
}

std::string ReadProgressLine::text() const {
  std::ostringstream text;
  text << "reading";
  if (!account_.empty()) {
    text << " @";
    writeServiceText(text, account_);
  }
  text << ": " << posts_ << (posts_ == 1 ? " post, " : " posts, ") << mebibytes(bytes_);
  if (total_ != 0) text << " of " << mebibytes(total_);
  // Erases what is left of a longer line before.
  text << " MiB\u2026\033[K";
  return std::move(text).str();
}

}  // namespace flockscope
