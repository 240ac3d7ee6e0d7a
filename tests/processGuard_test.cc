// The process state set at start: standard descriptors, core dumps, and
// the signals that end the process.
#include "run/processGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/progressLine.h"
#include "tempDir.h"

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

// The handler writes the erase sequence on descriptor 2 when the progress
// line is shown, then the process dies of the signal; a signal ignored at
// start stays ignored.
TEST(ProcessGuardTest, TerminatingSignalErasesTheProgressLineThenKills) {
  struct Case {
    int signal_number;
    bool ignored_at_start;
    bool shown;
    std::string written;  // on standard error
  } cases[] = {
      {SIGINT, false, true, "\r\033[K"}, {SIGTERM, false, true, "\r\033[K"},
      {SIGINT, false, false, ""},        {SIGTERM, false, false, ""},
      {SIGINT, true, true, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      // As the child's parent left it, whatever this test process inherited.
      std::signal(c.signal_number, c.ignored_at_start ? SIG_IGN : SIG_DFL);
      if (guardProcess()) ::_exit(2);
      std::ostringstream sink;
      static ProgressLine line(sink, true);
      if (c.shown) line.show("fetching");
      std::raise(c.signal_number);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string written;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      written.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string label = std::string(c.signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                        (c.ignored_at_start ? ", ignored at start" : "") +
                        (c.shown ? ", progress line shown" : "");
    if (c.ignored_at_start) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << label << ": " << status;
    }
    EXPECT_EQ(written, c.written) << label;
  }
}

// Every signal whose default action ends the process removes the file of
// removeOnSignal (the temporary of -o) before the process dies of it; one
// ignored at start (nohup) stays ignored and removes nothing.
TEST(ProcessGuardTest, EverySignalThatEndsTheRunRemovesTheTemporary) {
  struct Case {
    int signal_number;
    bool ignored_at_start;
  } cases[] = {
      {SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},  {SIGQUIT, false},   {SIGPIPE, false},
      {SIGALRM, false}, {SIGUSR1, false}, {SIGUSR2, false}, {SIGVTALRM, false}, {SIGPROF, false},
      {SIGXCPU, false}, {SIGPOLL, false}, {SIGPWR, false},  {SIGHUP, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::filesystem::path temporary = dir / ".report.html.XXXXXX";
    { std::ofstream(temporary) << "half"; }
    pid_t pid = ::fork();
    if (pid == 0) {
      std::signal(c.signal_number, c.ignored_at_start ? SIG_IGN : SIG_DFL);
      if (guardProcess()) ::_exit(2);
      removeOnSignal(temporary.c_str());
      std::raise(c.signal_number);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string label =
        std::string(strsignal(c.signal_number)) + (c.ignored_at_start ? ", ignored at start" : "");
    if (c.ignored_at_start) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": " << status;
      EXPECT_TRUE(std::filesystem::exists(temporary)) << label;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
          << label << ": " << status;
      EXPECT_FALSE(std::filesystem::exists(temporary)) << label << ": the temporary is left";
    }
    std::filesystem::remove(temporary);
  }
}

}  // namespace
}  // namespace flockscope
