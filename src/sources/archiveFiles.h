// The files of one account archive, a .zip or the folder it unpacks to (or
// files held in memory): one file read a piece at a time (or whole) by its
// name inside the archive, within a size limit and the archive's budget, and
// the rule that no name may lead out of the archive.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// The largest entry a zip archive may hold, inflated: 1 GiB. A folder's file
// is held only to the archive's budget (see FileSource::streamedLimit).
inline constexpr std::uint64_t kMaxArchiveFileBytes = std::uint64_t{1} << 30;

// What one archive may take in all, whatever its files declare. Its data
// files are read a piece at a time into one buffer, so memory is that
// buffer and what is kept: the files read from it (the manifest, the posts
// and notes files; a zip's entries as they inflate) come to at most
// `data_bytes` together, which bounds the time it takes (ten names of one
// zip's compressed data are ten files read); the posts and notes kept from
// them hold at most `posts_bytes`, each counted as what it takes in memory
// (see keptBytes in readArchive), the room made for them included.
struct ArchiveBudget {
  std::uint64_t data_bytes = std::uint64_t{2} << 30;
  std::uint64_t posts_bytes = std::uint64_t{384} << 20;
};

// The largest manifest read: 16 MiB (a real one is some 16 KB).
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{16} << 20;

// "<name>: refused, the archive's files come to more than N MiB in all"
// or "<name>: refused, the archive's posts come to more than N MiB in
// all", kLimit (N in GiB when it is a whole number of them).
Failure overBudget(const std::string& name, std::string_view what, std::uint64_t budget);

// "1 GiB", "16 MiB" or "1048576 bytes".
std::string limitText(std::uint64_t bytes);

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

// One file of an archive open for reading, a piece at a time, within its
// limit and the archive's data budget. A failure's message names the file.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The next bytes of the file, at most `room` of them, into `into`: how
  // many, 0 only at its end (checked then: a zip entry's size and CRC).
  virtual Result<std::size_t> read(char* into, std::size_t room) = 0;
};

// Where the files of one archive come from, each read within its limit and
// all of them within the archive's data budget, a file refused for either
// before its bytes are read when its size is known before. A failure's
// message names the file ("data/tweets.js: <reason>"), never the archive.
class FileSource {
 public:
  explicit FileSource(std::uint64_t data_budget) : data_left_(data_budget), budget_(data_budget) {}
  virtual ~FileSource() = default;
  // `name` open for reading, at most `limit` bytes of it; `name` has passed
  // leavesArchive.
  virtual Result<std::unique_ptr<FileReader>> open(const std::string& name,
                                                   std::uint64_t limit) = 0;
  // The bytes of `name` whole, at most `limit` of them.
  Result<FileBytes> read(const std::string& name, std::uint64_t limit);
  // Whether `name` is in the archive.
  virtual bool has(const std::string& name) = 0;
  // The limit of a file read a piece at a time, given `entry_limit`, that of
  // one entry: the same for a zip or memory; none for a folder, whose file
  // streams from the disk within the archive's data budget.
  virtual std::uint64_t streamedLimit(std::uint64_t entry_limit) const { return entry_limit; }

  // Counts `bytes` more of the archive's data: the refusal of `name` when
  // they take it past the budget.
  std::optional<Failure> charge(const std::string& name, std::uint64_t bytes);
  // What is left of the data budget; and that set back to `left`, what it
  // was before files read ahead of their turn, which then count once.
  std::uint64_t dataLeft() const { return data_left_; }
  void restoreDataLeft(std::uint64_t left) { data_left_ = left; }

 private:
  std::uint64_t data_left_;
  std::uint64_t budget_;
};

// The files of an archive held in memory, by their names inside it.
using ArchiveFiles = std::map<std::string, std::string, std::less<>>;

// The files of the zip archive or folder at `path`, within `data_budget` in
// all. Failure messages begin with `path` as given: kSystem when the system
// refuses or `path` is neither a zip archive nor a folder. A file of the
// folder that is not a regular file (a FIFO, a device, or a link to one) is
// refused, "<name>: not a regular file", without waiting for it to open.
Result<std::unique_ptr<FileSource>> openArchive(const std::filesystem::path& path,
                                                std::uint64_t data_budget);

// The files of `files`, which must outlive the source, within `data_budget`
// in all; a name the map lacks is a missing file.
std::unique_ptr<FileSource> memoryArchive(const ArchiveFiles& files, std::uint64_t data_budget);

// Whether a name the manifest gives could lead out of the archive whatever
// the archive holds: empty, absolute, with a ".." part, a NUL or a backslash.
bool leavesArchive(std::string_view name);

// "<name>: refused, it leads out of the archive", kSystem.
Failure leadsOut(const std::string& name);

// The next `size` bytes of the file open as `fd` (which the reader closes),
// read with read(2) a piece at a time, as the file `name` of the archive:
// kSystem "<name>: cut short while it was read" when the file ends before
// them (it shrank since its size was taken).
std::unique_ptr<FileReader> openFileReader(int fd, std::uint64_t size, std::string name);

// The bytes of `bytes` (which must outlive it), at most `most_per_read` at
// each read.
std::unique_ptr<FileReader> memoryReader(std::string_view bytes,
                                         std::size_t most_per_read = SIZE_MAX);

// The same read whole.
Result<FileBytes> readOpenFile(int fd, std::uint64_t size, const std::string& name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_
