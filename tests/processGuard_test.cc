// The process state set at start: standard descriptors and core dumps.
#include "processGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace flockscope {
namespace {

// Runs `check` in a child process, which guardProcess would change for
// good; returns the names of the checks that failed there.
std::vector<std::string> inChild(void (*prepare)(), const std::vector<std::string>& names,
                                 unsigned (*check)()) {
  pid_t pid = ::fork();
  if (pid == 0) {
    prepare();
    if (guardProcess()) ::_exit(255);
    ::_exit(static_cast<int>(check()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return {"the child did not exit"};
  if (WEXITSTATUS(status) == 255) return {"guardProcess failed"};
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if ((WEXITSTATUS(status) >> i) & 1) failed.push_back(names[i]);
  }
  return failed;
}

bool isDevNull(int fd) {
  struct stat of_fd {
  }, of_null{};
  return ::fstat(fd, &of_fd) == 0 && ::stat("/dev/null", &of_null) == 0 && S_ISCHR(of_fd.st_mode) &&
         of_fd.st_rdev == of_null.st_rdev;
}

// What the child had before guardProcess, for its checks.
rlimit core_before{};
struct stat stdout_before {};

TEST(ProcessGuardTest, NoCoreDumpAndNotDumpable) {
  std::vector<std::string> failed = inChild(
      [] {
        ::getrlimit(RLIMIT_CORE, &core_before);
        core_before.rlim_cur = core_before.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core_before);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      },
      {"soft RLIMIT_CORE is 0", "hard RLIMIT_CORE is kept", "not dumpable"},
      [] {
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        unsigned failures = 0;
        if (core.rlim_cur != 0) failures |= 1;
        if (core.rlim_max != core_before.rlim_max) failures |= 2;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failures |= 4;
        return failures;
      });
  EXPECT_EQ(failed, std::vector<std::string>{});
}

TEST(ProcessGuardTest, ClosedStandardDescriptorsGetDevNull) {
  std::vector<std::string> failed = inChild(
      [] {
        ::fstat(STDOUT_FILENO, &stdout_before);
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
      },
      {"0 is /dev/null for reading", "1 is left as it was", "2 is /dev/null for writing"},
      [] {
        unsigned failures = 0;
        if (!isDevNull(STDIN_FILENO) || (::fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) != O_RDONLY) {
          failures |= 1;
        }
        struct stat now {};
        if (::fstat(STDOUT_FILENO, &now) != 0 || now.st_dev != stdout_before.st_dev ||
            now.st_ino != stdout_before.st_ino) {
          failures |= 2;
        }
        if (!isDevNull(STDERR_FILENO) ||
            (::fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE) != O_WRONLY) {
          failures |= 4;
        }
        return failures;
      });
  EXPECT_EQ(failed, std::vector<std::string>{});
}

}  // namespace
}  // namespace flockscope
