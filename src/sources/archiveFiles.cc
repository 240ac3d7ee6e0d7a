#include "sources/archiveFiles.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace flockscope {
namespace {

namespace fs = std::filesystem;

Failure failure(Failure::Kind kind, std::string message) {
  return Failure{kind, std::move(message)};
}

std::string limitText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes) + " bytes";
}

Failure missingFile(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": listed in the manifest but not in the archive");
}

Failure tooLarge(const std::string& name, std::uint64_t limit) {
  return failure(Failure::Kind::kLimit, name + ": refused, larger than " + limitText(limit));
}

class MemorySource : public FileSource {
 public:
  explicit MemorySource(const ArchiveFiles& files) : files_(files) {}
  Result<FileBytes> read(const std::string& name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return missingFile(name);
    if (it->second.size() > kMaxArchiveFileBytes) return tooLarge(name, kMaxArchiveFileBytes);
    std::string bytes;
    bytes.reserve(it->second.size() + kFilePadding);
    bytes.assign(it->second);
    return FileBytes(std::move(bytes));
  }
  bool has(const std::string& name) override { return files_.contains(name); }

 private:
  const ArchiveFiles& files_;
};

class FolderSource : public FileSource {
 public:
  FolderSource(fs::path root, std::uint64_t limit) : root_(std::move(root)), limit_(limit) {}

  // A symbolic link that leads nowhere is no file; any other error is left
  // for read to report.
  bool has(const std::string& name) override {
    std::error_code error;
    return fs::status(root_ / name, error).type() != fs::file_type::not_found;
  }

  Result<FileBytes> read(const std::string& name) override {
    // The name resolved through every symbolic link must stay inside the
    // folder; only then is it opened, and then without following links.
    std::error_code error;
    fs::path real = fs::canonical(root_ / name, error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory) return missingFile(name);
      return failure(Failure::Kind::kSystem, name + ": " + error.message());
    }
    fs::path inside = real.lexically_relative(root_);
    if (inside.empty() || *inside.begin() == "..") return leadsOut(name);
    int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return systemFailure(name);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat info;
    if (::fstat(fd, &info) != 0) return systemFailure(name);
    if (!S_ISREG(info.st_mode)) return failure(Failure::Kind::kSystem, name + ": not a file");
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit_) return tooLarge(name, limit_);
    return readOpenFile(fd, size, name);
  }

 private:
  static Failure systemFailure(const std::string& name) {
    return failure(Failure::Kind::kSystem, name + ": " + std::strerror(errno));
  }

  fs::path root_;  // canonical
  std::uint64_t limit_;
};

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* inflater) const {
    libdeflate_free_decompressor(inflater);
  }
};

class ZipSource : public FileSource {
 public:
  ZipSource(zip_t* archive, std::uint64_t limit) : archive_(archive), limit_(limit) {}

  bool has(const std::string& name) override {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
  }

  Result<FileBytes> read(const std::string& name) override {
    zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return missingFile(name);
    auto entry = static_cast<zip_uint64_t>(index);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_.get(), entry, 0, &info) != 0) return zipFailure(name);
    // The declared size bounds what is read: an entry refused for it is
    // never inflated, and one that inflates past it is cut off there.
    bool known = (info.valid & ZIP_STAT_SIZE) != 0;
    if (known && info.size > limit_) return tooLarge(name, limit_);
    if (known && deflatedWhole(info)) return inflateWhole(name, entry, info);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_.get(), entry, 0));
    if (!file) return zipFailure(name);
    // One byte more than allowed is asked for, to see whether there is more.
    std::uint64_t most = (known ? info.size : limit_) + 1;
    std::string bytes;
    if (known) bytes.reserve(static_cast<std::size_t>(most) + kFilePadding);
    std::size_t done = 0;
    while (done < most) {
      std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(most - done, known ? most : std::uint64_t{1} << 20));
      bytes.resize(done + room);
      zip_int64_t n = zip_fread(file.get(), bytes.data() + done, room);
      if (n < 0) {
        return failure(Failure::Kind::kDecode, name + ": " + zip_file_strerror(file.get()));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == most) {
      if (!known) return tooLarge(name, limit_);
      return inflatesPast(name);
    }
    bytes.resize(done);
    return FileBytes(std::move(bytes));
  }

 private:
  Failure zipFailure(const std::string& name) {
    return failure(Failure::Kind::kDecode, name + ": " + zip_strerror(archive_.get()));
  }

  static Failure inflatesPast(const std::string& name) {
    return failure(Failure::Kind::kLimit, name + ": refused, it inflates past its declared size");
  }

  // A deflated, unencrypted entry whose sizes and CRC the archive gives.
  static bool deflatedWhole(const zip_stat_t& info) {
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    bool encrypted =
        (info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE;
    return (info.valid & kNeeded) == kNeeded && info.comp_method == ZIP_CM_DEFLATE && !encrypted;
  }

  // Inflates a deflated entry in one call into a buffer of its declared size
  // (libdeflate, some three times as fast as inflating it piece by piece
  // through libzip, which matters for a posts file of hundreds of MB), then
  // checks its CRC as libzip would.
  Result<FileBytes> inflateWhole(const std::string& name, zip_uint64_t entry,
                                 const zip_stat_t& info) {
    if (info.comp_size > limit_) return tooLarge(name, limit_);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive_.get(), entry, ZIP_FL_COMPRESSED));
    if (!file) return zipFailure(name);
    std::string deflated(static_cast<std::size_t>(info.comp_size), '\0');
    std::size_t done = 0;
    while (done < deflated.size()) {
      zip_int64_t n = zip_fread(file.get(), deflated.data() + done, deflated.size() - done);
      if (n < 0) {
        return failure(Failure::Kind::kDecode, name + ": " + zip_file_strerror(file.get()));
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != deflated.size()) {
      return failure(Failure::Kind::kDecode, name + ": compressed data ends early");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.size) + kFilePadding);
    bytes.resize(static_cast<std::size_t>(info.size));
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) throw std::bad_alloc();
    std::size_t inflated = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        inflater.get(), deflated.data(), deflated.size(), bytes.data(), bytes.size(), &inflated);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return inflatesPast(name);
    if (result != LIBDEFLATE_SUCCESS || inflated != bytes.size() ||
        libdeflate_crc32(0, bytes.data(), bytes.size()) != info.crc) {
      return failure(Failure::Kind::kDecode, name + ": corrupt compressed data");
    }
    return FileBytes(std::move(bytes));
  }

  std::unique_ptr<zip_t, ZipCloser> archive_;
  std::uint64_t limit_;
};

}  // namespace

bool leavesArchive(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return true;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

Failure leadsOut(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": refused, it leads out of the archive");
}

Result<FileBytes> readOpenFile(int fd, std::uint64_t size, const std::string& name) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size) + kFilePadding);
  int error = 0;
  // Filled by read(2) without being cleared first.
  bytes.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t room) {
    std::size_t done = 0;
    while (done < room) {
      ssize_t n = ::read(fd, data + done, room - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;  // an error, or the file shrank since its size was taken
      done += static_cast<std::size_t>(n);
    }
    return done;
  });
  if (error != 0) return failure(Failure::Kind::kSystem, name + ": " + std::strerror(error));
  if (bytes.size() != size) {
    return failure(Failure::Kind::kSystem, name + ": cut short while it was read");
  }
  return FileBytes(std::move(bytes));
}

Result<std::unique_ptr<FileSource>> openArchive(const std::filesystem::path& path,
                                                std::uint64_t limit) {
  const std::string display = path.string();
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
  if (fs::is_directory(status)) {
    fs::path root = fs::canonical(path, error);
    if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
    return std::unique_ptr<FileSource>(std::make_unique<FolderSource>(root, limit));
  }
  if (fs::is_regular_file(status)) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive) return std::unique_ptr<FileSource>(std::make_unique<ZipSource>(archive, limit));
    if (code != ZIP_ER_NOZIP && code != ZIP_ER_INCONS) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, code);
      std::string message = display + ": " + zip_error_strerror(&reason);
      zip_error_fini(&reason);
      return failure(Failure::Kind::kSystem, message);
    }
  }
  return failure(Failure::Kind::kSystem, display + ": not a zip archive or a folder");
}

std::unique_ptr<FileSource> memoryArchive(const ArchiveFiles& files) {
  return std::make_unique<MemorySource>(files);
}

}  // namespace flockscope
