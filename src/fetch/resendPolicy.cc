/*
 * Halves the request width on refusals, regrows it by one after enough answers, and draws jittered
 * pauses.
 */
#include "fetch/resendPolicy.h"

#include <algorithm>

namespace flockscope {

std::int64_t ResendPolicy::pause(int resend) {
  // Resend 3 draws from 400 to 800 ms.
  int doublings = std::clamp(resend, 1, kMaxResends) - 1;
  std::int64_t longest = kFirstResendPauseMs << doublings;
  std::uniform_int_distribution<std::int64_t> draw(longest / 2, longest);
  return draw(random_);
}

void ResendPolicy::refused(std::size_t under_way) {
  // Width 16 with 6 under way becomes 3.
  width_ = std::max<std::size_t>(1, std::min(width_, under_way) / 2);
  answered_in_a_row_ = 0;
}

void ResendPolicy::answered() {
  if (width_ >= widest_) return;
  if (++answered_in_a_row_ < kAnswersToWiden) return;
  ++width_;
  answered_in_a_row_ = 0;
}

}  // namespace flockscope
