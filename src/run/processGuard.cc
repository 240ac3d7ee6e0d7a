#include "run/processGuard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include "base/terminalText.h"
#include "output/progressLine.h"

namespace flockscope {
namespace {

// The file removed on a signal, valid while `removal_armed` is 1.
char removal_path[PATH_MAX + 1];
volatile std::sig_atomic_t removal_armed = 0;

// Async-signal-safe: write(2), unlink(2), signal and raise only. The signal
// stays blocked until the handler returns, and is then taken by its
// default action.
void eraseProgressLineAndDie(int signal_number) {
  if (progressLineShown()) {
    ssize_t written = ::write(STDERR_FILENO, kEraseLine.data(), kEraseLine.size());
    static_cast<void>(written);
  }
  if (removal_armed != 0) ::unlink(removal_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

Failure systemFailure(const std::string& what, int error) {
  return Failure{Failure::Kind::kSystem, what + ": " + std::strerror(error)};
}

}  // namespace

std::optional<Failure> guardProcess() {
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
  if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return systemFailure("mark the process non-dumpable", errno);
  }

  // A write past the file size limit fails with EFBIG, which the store
  // reports, rather than killing the process.
  std::signal(SIGXFSZ, SIG_IGN);

  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;  // left ignored, as the parent asked (nohup, background jobs)
    }
    struct sigaction action {};
    action.sa_handler = eraseProgressLineAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  return std::nullopt;
}

void removeOnSignal(const char* path) {
  removal_armed = 0;
  if (path == nullptr) return;
  const std::size_t length = std::strlen(path);
  if (length > PATH_MAX) return;
  std::memcpy(removal_path, path, length + 1);
  removal_armed = 1;
}

}  // namespace flockscope
