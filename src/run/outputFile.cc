#include "run/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/processGuard.h"

namespace flockscope {
namespace {

Failure systemFailure(const std::string& what, int error) {
  return Failure{Failure::Kind::kSystem, what + ": " + std::strerror(error)};
}

}  // namespace

OutputFile::Buffer::Buffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }

bool OutputFile::Buffer::drain() {
  const char* at = pbase();
  while (at < pptr()) {
    ssize_t written = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // errno as write(2) left it
    at += written;
  }
  setp(data_, data_ + sizeof data_);
  return true;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync() { return drain() ? 0 : -1; }

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& path) {
  const std::string name = path.string();
  struct stat existing {};
  if (::stat(name.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return std::unexpected(systemFailure("create " + name, EISDIR));
  }
  std::filesystem::path directory = path.parent_path();
  std::string pattern = (directory.empty() ? std::filesystem::path(".") : directory).string() +
                        "/." + path.filename().string() + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemp: O_CREAT | O_EXCL, mode 0600.
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemFailure("create " + name, errno));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::filesystem::path temporary(buffer.data());
  if (::fchmod(fd, static_cast<mode_t>(0666 & ~mask)) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(systemFailure("create " + name, error));
  }
  removeOnSignal(temporary.c_str());
  return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(temporary), fd));
}

OutputFile::OutputFile(std::filesystem::path path, std::filesystem::path temporary, int fd)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      name_(path_.string()),
      fd_(fd),
      buffer_(fd),
      stream_(&buffer_) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  removeOnSignal(nullptr);
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

std::optional<Failure> OutputFile::commit() {
  if (done_) return Failure{Failure::Kind::kSystem, "write " + name_ + ": already closed"};
  stream_.flush();
  if (stream_.fail()) {
    int error = errno != 0 ? errno : EIO;
    discard();
    return systemFailure("write " + name_, error);
  }
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    int error = errno;
    discard();
    return systemFailure("write " + name_, error);
  }
  if (::close(fd_) != 0) {
    int error = errno;
    done_ = true;
    removeOnSignal(nullptr);
    ::unlink(temporary_.c_str());
    return systemFailure("write " + name_, error);
  }
  done_ = true;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    int error = errno;
    removeOnSignal(nullptr);
    ::unlink(temporary_.c_str());
    return systemFailure("rename " + temporary_.string() + " to " + name_, error);
  }
  removeOnSignal(nullptr);
  return std::nullopt;
}

}  // namespace flockscope
