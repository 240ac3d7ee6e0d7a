// When and how widely a fetch sends again the requests a server did not
// process: a server or proxy under load refuses streams, or closes
// connections beyond those it serves before any answer byte.
#ifndef FLOCKSCOPE_FETCH_RESEND_POLICY_H_
#define FLOCKSCOPE_FETCH_RESEND_POLICY_H_

#include <cstddef>
#include <cstdint>
#include <random>

namespace flockscope {

// A request that the server did not process is sent again, signed afresh,
// this many times at most.
inline constexpr int kMaxResends = 6;
// The pause before the first resend of a page; each further resend of it
// doubles the pause: 0.2, 0.4, ..., 6.4 s.
inline constexpr std::int64_t kFirstResendPauseMs = 200;
// The longest that the pauses of one page add up to: 12.6 s.
inline constexpr std::int64_t kLongestResendPausesMs =
    kFirstResendPauseMs * ((1 << kMaxResends) - 1);
// Answers in a row that let one more request run side by side again.
inline constexpr int kAnswersToWiden = 4;

class ResendPolicy {
 public:
  // At most `widest` requests side by side; the pauses' jitter is drawn
  // from `seed`.
  ResendPolicy(std::size_t widest, std::uint64_t seed)
      : widest_(widest), width_(widest), random_(seed) {}

  // The pause before resend `resend` (1 to kMaxResends) of a page, in
  // milliseconds: drawn evenly between half the doubled pause and all of it,
  // so that requests refused together are not sent again together.
  std::int64_t pause(int resend);

  // How many requests may be under way side by side.
  std::size_t width() const { return width_; }

  // A request was not processed while `under_way` were (it among them): the
  // server serves fewer, so half as many run side by side from now on, one
  // at least.
  void refused(std::size_t under_way);

  // A request was answered (whatever the answer says): after
  // kAnswersToWiden of them in a row one more may run side by side, up to
  // the widest.
  void answered();

 private:
  std::size_t widest_;
  std::size_t width_;
  int answered_in_a_row_ = 0;
  std::minstd_rand random_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_FETCH_RESEND_POLICY_H_
