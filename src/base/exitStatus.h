// The program's exit statuses.
#ifndef FLOCKSCOPE_BASE_EXIT_STATUS_H_
#define FLOCKSCOPE_BASE_EXIT_STATUS_H_

namespace flockscope {

inline constexpr int kExitSuccess = 0;
// A batch in which an exchange failed (every account is still reported),
// incomplete credentials, or standard output that cannot be written.
inline constexpr int kExitFailure = 1;
// A command line that cannot be run.
inline constexpr int kExitUsage = 2;
// The menu's option "0".
inline constexpr int kExitQuit = 3;

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_EXIT_STATUS_H_
