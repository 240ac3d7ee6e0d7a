/*
 * Makes sure descriptors 0 to 2 are open, then switches off core dumps and the dumpable flag,
 * returning the first failure it reports.
 */
#include "processGuard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace flockscope {
namespace {

Failure systemFailure(const std::string& what, int error) {
  return Failure{Failure::Kind::kSystem, what + ": " + std::strerror(error)};
}

}  // namespace

std::optional<Failure> guardProcess() {
  // Were one left closed, a later open() would receive its number, and standard output or errors
  // could end up in that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are all open, so this is the one it gets.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) return systemFailure("open /dev/null", errno);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }

  rlimit core{};
  // Lowers only the soft limit.
  if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return systemFailure("mark the process non-dumpable", errno);
  }
  return std::nullopt;
}

}  // namespace flockscope
