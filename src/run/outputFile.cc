/*
 * Writes a run's output so that an existing regular file keeps its old content until the new one
 * is whole. OutputFile::create resolves the destination and makes a temporary file beside it; the
 * stream fills that through Buffer, and commit flushes, syncs, closes and renames it into place.
 * Existing destinations that are neither regular files nor directories are written directly, which
 * an empty temporary_ marks. Without a commit, the destructor discards the temporary; done_ keeps
 * the descriptor from being closed twice.
 */
#include "run/outputFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/processGuard.h"

namespace flockscope {
namespace {

// Takes the error number as an argument, so a caller can save errno, clean up and still report the
// first cause.
Failure systemFailure(const std::string& what, int error) {
  return Failure{Failure::Kind::kSystem, what + ": " + std::strerror(error)};
}

}  // namespace

OutputFile::Buffer::Buffer(int fd) : fd_(fd) { setp(data_, data_ + sizeof data_); }

// Loops because write(2) may take only part: with 1000 bytes pending and 400 taken, the next round
// offers 600. The put area is reset only once all of it is written.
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

// Empties the put area first, which makes room for `c`. For eof there is nothing to store, and
// not_eof turns it into a value that means success.
OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

// A result of -1 makes the stream's flush set badbit, which commit tests.
int OutputFile::Buffer::sync() { return drain() ? 0 : -1; }

namespace {

// Where the run's output goes for `path`: the path a symbolic link leads to
// (followed link by link, as open(2) would), and how it is found there.
struct Destination {
  std::filesystem::path path;
  bool exists = false;
  struct stat status {};
};

// Links are followed by hand because rename(2) would replace the link itself, not the file it
// leads to.
Result<Destination> destinationOf(const std::filesystem::path& path) {
  Destination destination{path};
  for (int links = 0;; ++links) {
    struct stat link {};
    if (::lstat(destination.path.c_str(), &link) != 0) {
      if (errno == ENOENT) break;  // made by the rename, or a link the kernel resolves
      return std::unexpected(systemFailure("create " + path.string(), errno));
    }
    if (!S_ISLNK(link.st_mode)) break;
    // Forty links are followed and one more is refused, so a cycle of links ends here.
    if (links == 40) return std::unexpected(systemFailure("create " + path.string(), ELOOP));
    // readlink(2) cuts a long target without an error; a result that fills the buffer is therefore
    // treated as too long.
    std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
    ssize_t length = ::readlink(destination.path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return std::unexpected(
          systemFailure("create " + path.string(), length < 0 ? errno : ENAMETOOLONG));
    }
    std::filesystem::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    // A relative target counts from the link's own directory: "d/out" leading to "r.txt" becomes
    // "d/r.txt".
    destination.path = next.is_absolute() ? next : destination.path.parent_path() / next;
  }
  // stat(2) rather than the last lstat: a link the kernel resolves itself
  // (/proc/self/fd/N) names what it leads to.
  if (::stat(path.c_str(), &destination.status) == 0) destination.exists = true;
  return destination;
}

// Gives the temporary `fd` the owner (where the user may) and the permission
// bits of the file it replaces, or those of a new file of the user.
int takeModeAndOwner(int fd, const Destination& destination) {
  if (!destination.exists) {
    // umask(2) can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  }
  const struct stat& status = destination.status;
  // Done before fchmod, since changing the owner can clear the set-user-ID and set-group-ID bits.
  if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
    int ignored = ::fchown(fd, static_cast<uid_t>(-1), status.st_gid);  // a group of the user's
    static_cast<void>(ignored);
  }
  return ::fchmod(fd, status.st_mode & 07777);
}

// A stream connection to the Unix socket at `path`, or a datagram one when
// it takes datagrams; -1 with errno set when neither can be made.
int connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // Leaves room for the terminating null that memcpy copies along with the name.
  if (name.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    int error = errno;
    ::close(fd);
    errno = error;
    // EPROTOTYPE means the socket is of another type, so the datagram type is tried next; other
    // errors are final.
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& path) {
  const std::string name = path.string();
  Result<Destination> found = destinationOf(path);
  if (!found) return std::unexpected(found.error());
  const Destination& destination = *found;
  if (destination.exists && S_ISDIR(destination.status.st_mode)) {
    return std::unexpected(systemFailure("create " + name, EISDIR));
  }
  if (destination.exists && !S_ISREG(destination.status.st_mode)) {
    return openDirectly(path, S_ISSOCK(destination.status.st_mode));
  }
  // A rename needs no write permission on the file it replaces, so a read-only file has to be
  // refused here.
  if (destination.exists && ::access(path.c_str(), W_OK) != 0) {
    return std::unexpected(systemFailure("create " + name, errno));
  }
  // The same directory keeps the rename within one file system. "out/r.json" gives the pattern
  // "out/.r.json.XXXXXX", and a bare "r.json" uses ".".
  std::filesystem::path directory = destination.path.parent_path();
  std::string pattern = (directory.empty() ? std::filesystem::path(".") : directory).string() +
                        "/." + destination.path.filename().string() + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkostemp: O_CREAT | O_EXCL, mode 0600.
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemFailure("create " + name, errno));
  std::filesystem::path temporary(buffer.data());
  if (takeModeAndOwner(fd, destination) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(systemFailure("create " + name, error));
  }
  removeOnSignal(temporary.c_str());
  return std::unique_ptr<OutputFile>(
      new OutputFile(path, destination.path, std::move(temporary), fd));
}

// A socket cannot be opened with open(2), hence the connection. O_NOCTTY keeps a terminal from
// becoming the controlling one.
Result<std::unique_ptr<OutputFile>> OutputFile::openDirectly(const std::filesystem::path& path,
                                                             bool socket) {
  int fd = socket ? connectTo(path) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(systemFailure("open " + path.string(), errno));
  return std::unique_ptr<OutputFile>(new OutputFile(path, path, {}, fd));
}

// Takes over `fd`. name_ is built from path_ because the parameter has been moved from.
OutputFile::OutputFile(std::filesystem::path path, std::filesystem::path target,
                       std::filesystem::path temporary, int fd)
    : path_(std::move(path)),
      target_(std::move(target)),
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
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::optional<Failure> OutputFile::commit() {
  if (done_) return Failure{Failure::Kind::kSystem, "write " + name_ + ": already closed"};
  stream_.flush();
  if (stream_.fail()) {
    // A stream can fail without a system call setting errno; EIO then stands in.
    int error = errno != 0 ? errno : EIO;
    discard();
    return systemFailure("write " + name_, error);
  }
  // Synced before the rename, so that a crash cannot leave the target's name on incomplete data.
  // EINVAL and EROFS are let through as descriptors that do not support syncing.
  if (!temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    int error = errno;
    discard();
    return systemFailure("write " + name_, error);
  }
  // close(2) can report a delayed write error. discard is not used here, as it would close the
  // descriptor again.
  if (::close(fd_) != 0) {
    int error = errno;
    done_ = true;
    removeOnSignal(nullptr);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    return systemFailure("write " + name_, error);
  }
  done_ = true;
  if (temporary_.empty()) return std::nullopt;  // written in place
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    int error = errno;
    removeOnSignal(nullptr);
    ::unlink(temporary_.c_str());
    return systemFailure("rename " + temporary_.string() + " to " + target_.string(), error);
  }
  // Cleared only after the rename: until then the temporary still exists under its own name.
  removeOnSignal(nullptr);
  return std::nullopt;
}

}  // namespace flockscope
