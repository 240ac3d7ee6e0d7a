#include "run/processGuard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <span>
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

// The signals of a user who stops the run: the progress line is erased.
constexpr int kErasingSignals[] = {SIGINT, SIGTERM};

// The other signals whose default action ends the process: asked of the
// process (SIGHUP of a closed terminal, SIGQUIT, SIGUSR1, ...) or of its
// writes (SIGPIPE).
constexpr int kRemovalOnlySignals[] = {SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM, SIGUSR1,   SIGUSR2,
                                       SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};

// As eraseProgressLineAndDie, without touching standard error.
void removeTemporaryAndDie(int signal_number) {
  if (removal_armed != 0) ::unlink(removal_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Sets `handler` for each of `signals`, except those ignored at start, which
// stay ignored as the parent asked (nohup, background jobs).
void handleSignals(std::span<const int> signals, void (*handler)(int)) {
  for (int signal_number : signals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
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

  handleSignals(kErasingSignals, eraseProgressLineAndDie);
  handleSignals(kRemovalOnlySignals, removeTemporaryAndDie);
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
