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
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace flockscope {

// The largest file an archive may hold, inflated: 1 GiB.
inline constexpr std::uint64_t kMaxArchiveFileBytes = std::uint64_t{1} << 30;

// What one archive may take in all, whatever its files declare: the files
// read from it (the manifest, the posts and notes files; a zip's entries as
// they inflate) come to at most `data_bytes` together, so that ten names
// of one zip's compressed data are ten files read; and the posts and notes
// kept from them hold at most `posts_bytes`, each post counted as
// kPostRecordBytes plus the bytes of its text, client and time, each note
// as kPostRecordBytes plus its text. One file is held whole while it is
// read, so the archive takes some `data_bytes` + `posts_bytes` at most.
struct ArchiveBudget {
  std::uint64_t data_bytes = std::uint64_t{384} << 20;
  std::uint64_t posts_bytes = std::uint64_t{64} << 20;
};

// What a kept post or note costs besides its texts: the record, its place
// among the ids seen, the allocator's share.
inline constexpr std::uint64_t kPostRecordBytes = 160;

// The largest manifest read: 16 MiB (a real one is some 16 KB).
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{16} << 20;

// "<name>: refused, the archive's files come to more than N MiB in all"
// or "<name>: refused, the archive's posts come to more than N MiB in
// all", kLimit.
Failure overBudget(const std::string& name, std::string_view what, std::uint64_t budget);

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

// Where the files of one archive come from, each read within its limit and
// all of them within the archive's data budget, a file refused for either
// before its bytes are held. A failure's message names the file
// ("data/tweets.js: <reason>"), never the archive.
class FileSource {
 public:
  explicit FileSource(std::uint64_t data_budget) : data_left_(data_budget), budget_(data_budget) {}
  virtual ~FileSource() = default;
  // The bytes of `name`, at most `limit` of them; `name` has passed
  // leavesArchive.
  virtual Result<FileBytes> read(const std::string& name, std::uint64_t limit) = 0;
  // Whether `name` is in the archive.
  virtual bool has(const std::string& name) = 0;

 protected:
  // Counts `bytes` more of the archive's data: the refusal of `name` when
  // they take it past the budget.
  std::optional<Failure> charge(const std::string& name, std::uint64_t bytes);
  std::uint64_t dataLeft() const { return data_left_; }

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

// The next `size` bytes of the file open as `fd`, read with read(2), as the
// file `name` of the archive: kSystem "<name>: cut short while it was read"
// when the file ends before them (it shrank since its size was taken).
Result<FileBytes> readOpenFile(int fd, std::uint64_t size, const std::string& name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_FILES_H_
