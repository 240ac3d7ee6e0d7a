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
  if (bytes % (std::uint64_t{16} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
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
  MemorySource(const ArchiveFiles& files, std::uint64_t data_budget)
      : FileSource(data_budget), files_(files) {}
  Result<FileBytes> read(const std::string& name, std::uint64_t limit) override {
    auto it = files_.find(name);
    if (it == files_.end()) return missingFile(name);
    if (it->second.size() > limit) return tooLarge(name, limit);
    if (auto refused = charge(name, it->second.size())) return *refused;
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
  FolderSource(fs::path root, std::uint64_t data_budget)
      : FileSource(data_budget), root_(std::move(root)) {}

  // A symbolic link that leads nowhere is no file; any other error is left
  // for read to report.
  bool has(const std::string& name) override {
    std::error_code error;
    return fs::status(root_ / name, error).type() != fs::file_type::not_found;
  }

  Result<FileBytes> read(const std::string& name, std::uint64_t limit) override {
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
    // Without O_NONBLOCK the opening of a FIFO waits for a writer; a regular
    // file reads the same with it.
    int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemFailure(name);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat info;
    if (::fstat(fd, &info) != 0) return systemFailure(name);
    if (!S_ISREG(info.st_mode)) {
      return failure(Failure::Kind::kSystem, name + ": not a regular file");
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit) return tooLarge(name, limit);
    if (auto refused = charge(name, size)) return *refused;
    return readOpenFile(fd, size, name);
  }

 private:
  static Failure systemFailure(const std::string& name) {
    return failure(Failure::Kind::kSystem, name + ": " + std::strerror(errno));
  }

  fs::path root_;  // canonical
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

// Deflate makes at most 1032 bytes of 1 compressed byte.
constexpr std::uint64_t kMostInflatedPerByte = 1032;

class ZipSource : public FileSource {
 public:
  ZipSource(zip_t* archive, std::uint64_t data_budget)
      : FileSource(data_budget), archive_(archive) {}

  bool has(const std::string& name) override {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
  }

  Result<FileBytes> read(const std::string& name, std::uint64_t limit) override {
    zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return missingFile(name);
    auto entry = static_cast<zip_uint64_t>(index);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_.get(), entry, 0, &info) != 0) return zipFailure(name);
    // The declared size bounds what is read: an entry refused for it is
    // never inflated, and one that inflates past it is cut off there. What
    // is held grows with what is read, never to a declared size at once.
    bool known = (info.valid & ZIP_STAT_SIZE) != 0;
    if (known && info.size > limit) return tooLarge(name, limit);
    if (known) {
      if (auto refused = charge(name, info.size)) return *refused;
    }
    if (known && deflatedWhole(info)) return inflateWhole(name, entry, info, limit);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_.get(), entry, 0));
    if (!file) return zipFailure(name);
    // One byte more than allowed is asked for, to see whether there is more.
    std::uint64_t allowed = known ? info.size : std::min(limit, dataLeft());
    std::string bytes;
    if (auto problem = readUpTo(name, file.get(), allowed + 1, bytes)) return *problem;
    if (bytes.size() > allowed) {
      if (known) return inflatesPast(name);
      if (allowed == limit) return tooLarge(name, limit);
      return *charge(name, bytes.size());
    }
    if (known && bytes.size() != info.size) return corrupt(name);
    if (!known) {
      if (auto refused = charge(name, bytes.size())) return *refused;
    }
    return FileBytes(std::move(bytes));
  }

 private:
  Failure zipFailure(const std::string& name) {
    return failure(Failure::Kind::kDecode, name + ": " + zip_strerror(archive_.get()));
  }

  static Failure inflatesPast(const std::string& name) {
    return failure(Failure::Kind::kLimit, name + ": refused, it inflates past its declared size");
  }

  static Failure corrupt(const std::string& name) {
    return failure(Failure::Kind::kDecode, name + ": corrupt compressed data");
  }

  // Appends to `bytes` what `file` gives, up to `most` bytes, a piece at a
  // time: `bytes` grows with what is read.
  static std::optional<Failure> readUpTo(const std::string& name, zip_file_t* file,
                                         std::uint64_t most, std::string& bytes) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::unique_ptr<char[]> piece(new char[kPiece]);
    while (bytes.size() < most) {
      auto room = static_cast<std::size_t>(std::min<std::uint64_t>(most - bytes.size(), kPiece));
      zip_int64_t n = zip_fread(file, piece.get(), room);
      if (n < 0) return failure(Failure::Kind::kDecode, name + ": " + zip_file_strerror(file));
      if (n == 0) break;
      bytes.append(piece.get(), static_cast<std::size_t>(n));
    }
    return std::nullopt;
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
  // checks its CRC as libzip would. The compressed data is held as it is
  // read, and the buffer never exceeds what that data can inflate to; it is
  // not cleared before libdeflate fills it.
  Result<FileBytes> inflateWhole(const std::string& name, zip_uint64_t entry,
                                 const zip_stat_t& info, std::uint64_t limit) {
    if (info.comp_size > limit) return tooLarge(name, limit);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive_.get(), entry, ZIP_FL_COMPRESSED));
    if (!file) return zipFailure(name);
    std::string deflated;
    if (auto problem = readUpTo(name, file.get(), info.comp_size, deflated)) return *problem;
    if (deflated.size() != info.comp_size) {
      return failure(Failure::Kind::kDecode, name + ": compressed data ends early");
    }
    std::uint64_t room = std::min<std::uint64_t>(
        info.size, deflated.size() * kMostInflatedPerByte + kMostInflatedPerByte);
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) throw std::bad_alloc();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(room) + kFilePadding);
    libdeflate_result result = LIBDEFLATE_SUCCESS;
    bytes.resize_and_overwrite(static_cast<std::size_t>(room), [&](char* data, std::size_t size) {
      std::size_t inflated = 0;
      result = libdeflate_deflate_decompress(inflater.get(), deflated.data(), deflated.size(), data,
                                             size, &inflated);
      return result == LIBDEFLATE_SUCCESS ? inflated : 0;
    });
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE && room == info.size) return inflatesPast(name);
    if (result != LIBDEFLATE_SUCCESS || bytes.size() != info.size ||
        libdeflate_crc32(0, bytes.data(), bytes.size()) != info.crc) {
      return corrupt(name);
    }
    return FileBytes(std::move(bytes));
  }

  std::unique_ptr<zip_t, ZipCloser> archive_;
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

std::optional<Failure> FileSource::charge(const std::string& name, std::uint64_t bytes) {
  if (bytes > data_left_) return overBudget(name, "files", budget_);
  data_left_ -= bytes;
  return std::nullopt;
}

Failure overBudget(const std::string& name, std::string_view what, std::uint64_t budget) {
  return failure(Failure::Kind::kLimit, name + ": refused, the archive's " + std::string(what) +
                                            " come to more than " + std::to_string(budget >> 20) +
                                            " MiB in all");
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
                                                std::uint64_t data_budget) {
  const std::string display = path.string();
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
  if (fs::is_directory(status)) {
    fs::path root = fs::canonical(path, error);
    if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
    return std::unique_ptr<FileSource>(std::make_unique<FolderSource>(root, data_budget));
  }
  if (fs::is_regular_file(status)) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive)
      return std::unique_ptr<FileSource>(std::make_unique<ZipSource>(archive, data_budget));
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

std::unique_ptr<FileSource> memoryArchive(const ArchiveFiles& files, std::uint64_t data_budget) {
  return std::make_unique<MemorySource>(files, data_budget);
}

}  // namespace flockscope
