// The files of one account archive, a .zip or the folder it unpacks to (or
// files held in memory): one file read whole by its name inside the archive,
// within a size limit, and the rule that no name may lead out of the archive.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// The largest file an archive may hold, inflated: 1 GiB.
inline constexpr std::uint64_t kMaxArchiveFileBytes = std::uint64_t{1} << 30;

// Bytes of room kept after a file's last byte, so that a JSON parser may
// read past it.
inline constexpr std::size_t kFilePadding = 64;

// A file of the archive, whole, with at least kFilePadding bytes of room
// after its end; its bytes may be changed in place.
class FileBytes {
 public:
  explicit FileBytes(std::string text) : text_(std::move(text)) {
    if (text_.capacity() - text_.size() < kFilePadding) text_.reserve(text_.size() + kFilePadding);
  }

  char* data() { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  char& operator[](std::size_t at) { return text_[at]; }
  operator std::string_view() const { return text_; }

 private:
  std::string text_;
};

// Where the files of one archive come from. A failure's message names the
// file ("data/tweets.js: <reason>"), never the archive.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The bytes of `name`; `name` has passed leavesArchive.
  virtual Result<FileBytes> read(const std::string& name) = 0;
  // Whether `name` is in the archive.
  virtual bool has(const std::string& name) = 0;
};

// The files of an archive held in memory, by their names inside it.
using ArchiveFiles = std::map<std::string, std::string, std::less<>>;

// The files of the zip archive or folder at `path`, each refused past
// `limit` bytes. Failure messages begin with `path` as given: kSystem when
// the system refuses or `path` is neither a zip archive nor a folder.
Result<std::unique_ptr<FileSource>> openArchive(const std::filesystem::path& path,
                                                std::uint64_t limit);

// The files of `files`, which must outlive the source, each refused past
// kMaxArchiveFileBytes; a name the map lacks is a missing file.
std::unique_ptr<FileSource> memoryArchive(const ArchiveFiles& files);

// Whether a name the manifest gives could lead out of the archive whatever
// the archive holds: empty, absolute, with a ".." part, a NUL or a backslash.
bool leavesArchive(std::string_view name);

// "<name>: refused, it leads out of the archive", kSystem.
Failure leadsOut(const std::string& name);

// The next `size` bytes of the file open as `fd`, read with read(2), as the
// file `name` of the archive: kSystem "<name>: cut short while it was read"
// when the file ends before them (it shrank since its size was taken).
Result<FileBytes> readOpenFile(int fd, std::uint64_t size, const std::string& name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_
