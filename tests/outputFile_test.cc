// The file of -o when it is already there: devices, FIFOs and sockets
// written in place, links followed, the replaced file's mode and owner kept, a file
// the user may not write refused.
#include "run/outputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "tempDir.h"

namespace flockscope {
namespace {

// Writes `text` through OutputFile to `path` and commits it: the failure's
// message, or "" when the whole output was put in place.
std::string writeThrough(const std::filesystem::path& path, const std::string& text) {
  Result<std::unique_ptr<OutputFile>> created = OutputFile::create(path);
  if (!created) return created.error().message;
  (*created)->stream() << text;
  std::optional<Failure> failure = (*created)->commit();
  return failure ? failure->message : "";
}

// A character device for the test: a node like /dev/null (1, 3) in `dir`
// where the test may make one, else a link to /dev/null.
std::filesystem::path makeCharacterDevice(const TempDir& dir) {
  std::filesystem::path node = dir / "null";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return node;
  std::filesystem::create_symlink("/dev/null", node);
  return node;
}

TEST(OutputFileTest, WhatIsNotARegularFileIsWrittenInPlace) {
  TempDir dir;
  std::filesystem::path device = makeCharacterDevice(dir);
  std::filesystem::path device_link = dir / "to-null";
  std::filesystem::create_symlink("/dev/null", device_link);
  std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::path fifo_link = dir / "to-fifo";
  std::filesystem::create_symlink(fifo, fifo_link);
  // A Unix socket that listens, without blocking the test: a connection
  // made waits in its backlog with what was written.
  std::filesystem::path socket_path = dir / "socket";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  enum class Reader { kNone, kFifo, kSocket };
  using Type = std::filesystem::file_type;
  struct Case {
    std::string what;
    std::filesystem::path path;
    Type type_after;  // of `path`, its links not followed
    Reader reader;
  } cases[] = {
      {"a character device", device, std::filesystem::symlink_status(device).type(), Reader::kNone},
      {"a link to /dev/null", device_link, Type::symlink, Reader::kNone},
      {"a FIFO", fifo, Type::fifo, Reader::kFifo},
      {"a link to a FIFO", fifo_link, Type::symlink, Reader::kFifo},
      {"a Unix socket", socket_path, Type::socket, Reader::kSocket},
  };
  for (const Case& c : cases) {
    const std::size_t before = entries(dir.path());
    // A reader that waits on the FIFO, without blocking the test: what is
    // written stays in the pipe until read below.
    int reader = c.reader == Reader::kFifo ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    EXPECT_EQ(writeThrough(c.path, "the report\n"), "") << c.what;
    if (c.reader == Reader::kSocket) reader = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    std::string read;
    char buffer[64];
    for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
      read.append(buffer, static_cast<std::size_t>(n));
    }
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(std::filesystem::symlink_status(c.path).type(), c.type_after) << c.what;
    EXPECT_EQ(entries(dir.path()), before) << c.what << ": nothing made beside it";
    if (c.reader != Reader::kNone) {
      EXPECT_EQ(read, "the report\n") << c.what;
    }
  }
  ::close(listener);
  EXPECT_TRUE(std::filesystem::is_character_file(device));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(OutputFileTest, ALinkToARegularFileReplacesItsTargetAndStays) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::ofstream(dir / "real" / "report.txt") << "before";
  struct Case {
    std::string what;
    std::filesystem::path link, target;
  } cases[] = {
      {"a relative link", "real/report.txt", dir / "real" / "report.txt"},
      {"an absolute link", dir / "real" / "report.txt", dir / "real" / "report.txt"},
      {"a link to a link", "relative", dir / "real" / "report.txt"},
      {"a link to nothing yet", "real/new.txt", dir / "real" / "new.txt"},
  };
  std::filesystem::create_symlink("real/report.txt", dir / "relative");
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::path link = dir / ("link" + std::to_string(n++));
    std::filesystem::create_symlink(c.link, link);
    EXPECT_EQ(writeThrough(link, c.what), "") << c.what;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.target)))
        << c.what;
    EXPECT_EQ(contents(c.target), c.what) << c.what;
  }
  EXPECT_EQ(entries(dir / "real"), 2u);  // no temporary left
}

TEST(OutputFileTest, AReplacedFileKeepsItsPermissionBits) {
  TempDir dir;
  const std::filesystem::path file = dir / "report.json";
  for (mode_t mode : {0600, 0640, 0604, 0755, 0664}) {
    std::ofstream(file, std::ios::trunc) << "before";
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    EXPECT_EQ(writeThrough(file, "after"), "") << std::oct << mode;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(contents(file), "after");
  }
}

// Runs `body` in a child process as the unprivileged user 65534 when this
// one is root (else as itself); true when it exited 0.
bool asOrdinaryUser(const TempDir& dir, const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::chown(dir.path().c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
          ::setuid(65534) != 0) {
        ::_exit(3);
      }
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OutputFileTest, AFileTheUserMayNotWriteIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::filesystem::path file = dir / "read-only.txt";
  std::ofstream(file) << "before";
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  EXPECT_TRUE(asOrdinaryUser(dir, [&] {
    Result<std::unique_ptr<OutputFile>> created = OutputFile::create(file);
    return !created && created.error().message == "create " + file.string() + ": Permission denied";
  }));
  EXPECT_EQ(contents(file), "before");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(OutputFileTest, AReplacedFileKeepsItsOwnerWhereTheUserMayGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  const std::filesystem::path file = dir / "theirs.txt";
  std::ofstream(file) << "before";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(writeThrough(file, "after"), "");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace flockscope
