// The progress line of a long read of saved posts (an account archive, a
// file of saved statuses) on standard error: what is read so far, redrawn
// at most four times a second once the read has taken a second, erased when
// the read ends.
#ifndef FLOCKSCOPE_OUTPUT_READ_PROGRESS_LINE_H_
#define FLOCKSCOPE_OUTPUT_READ_PROGRESS_LINE_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/readProgress.h"
#include "base/terminalText.h"
#include "output/progressLine.h"

namespace flockscope {

// How long a read goes before its line is first shown, and the least time
// between two drawings of it, in milliseconds.
inline constexpr std::int64_t kReadLineDelay = 1000;
inline constexpr std::int64_t kReadLineInterval = 250;

// "reading @NAME: N posts, X of Y MiB…" on `err` (the name once known, "of
// Y" once a size is), when `enabled`: first once kReadLineDelay has passed
// on `clock` since it was made, then at most once a kReadLineInterval; erased
// when it goes.
class ReadProgressLine : public ReadProgress {
 public:
  ReadProgressLine(std::ostream& err, bool enabled, Clock& clock);
  void read(std::uint64_t bytes, std::uint64_t posts) override;
  void expect(std::uint64_t bytes) override { total_ += bytes; }
  void account(std::string_view screen_name) override { account_ = screen_name; }

 private:
  std::string text() const;

  ProgressLine line_;
  Clock& clock_;
  std::int64_t next_ = 0;  // the time of the next drawing
  std::uint64_t bytes_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t posts_ = 0;
  std::string account_;
};

// Calls `read` with a ReadProgressLine on `console.err` (shown only when
// `console.progress`) that the readers on this thread tell; the line is
// erased before it returns what `read` returns.
template <class Read>
auto withReadProgress(const Console& console, Read&& read) {
  ReadProgressLine line(console.err, console.progress, systemClock());
  ReadProgressScope scope(line);
  return read();
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_READ_PROGRESS_LINE_H_
