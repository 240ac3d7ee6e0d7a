/*
 * Gives out the files of an archive, kept as a folder, a zip or a map in memory, as streams of
 * bytes held to a limit per file and a budget shared by the whole archive. openArchive or
 * memoryArchive picks the source; its open looks the name up, checks a known size against the
 * limit, charges it to the budget, and then returns a reader from which pieces are taken until a
 * read gives 0. Zip entries are inflated on a thread of their own, by igzip or by libzip, and
 * handed over through a short queue. When a zip gives no size, the limit and budget are checked as
 * bytes come out. A zip reader borrows from its source and a memory reader from the caller's map,
 * so each must be gone before what it borrows.
 */
#include "sources/archiveFiles.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "base/readProgress.h"

namespace flockscope {
namespace {

namespace fs = std::filesystem;

Failure failure(Failure::Kind kind, std::string message) {
  return Failure{kind, std::move(message)};
}

Failure missingFile(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": listed in the manifest but not in the archive");
}

Failure tooLarge(const std::string& name, std::uint64_t limit) {
  return failure(Failure::Kind::kLimit, name + ": refused, larger than " + limitText(limit));
}

// The bytes of a file held in memory.
class MemoryReader : public FileReader {
 public:
  MemoryReader(std::string_view bytes, std::size_t most) : left_(bytes), most_(most) {}
  // The smallest of the three bounds wins: with 10 bytes left, most_ 4 and room 8, reads give 4,
  // 4, 2 and then 0. A most_ of 0 would look like the end of the file at once.
  Result<std::size_t> read(char* into, std::size_t room) override {
    std::size_t n = std::min({room, left_.size(), most_});
    std::memcpy(into, left_.data(), n);
    left_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view left_;
  std::size_t most_;
};

// Keeps a reference to the map, and its readers view the map's strings without copying them, so
// the map must neither change nor go away while either is in use.
class MemorySource : public FileSource {
 public:
  MemorySource(const ArchiveFiles& files, std::uint64_t data_budget)
      : FileSource(data_budget), files_(files) {}
  Result<std::unique_ptr<FileReader>> open(const std::string& name, std::uint64_t limit) override {
    auto it = files_.find(name);
    if (it == files_.end()) return std::unexpected(missingFile(name));
    // The limit is checked before the charge, so a file refused as too large takes nothing from
    // the budget.
    if (it->second.size() > limit) return std::unexpected(tooLarge(name, limit));
    if (auto refused = charge(name, it->second.size())) return std::unexpected(*refused);
    tellExpected(it->second.size());
    return std::unique_ptr<FileReader>(std::make_unique<MemoryReader>(it->second, SIZE_MAX));
  }
  bool has(const std::string& name) override { return files_.contains(name); }

 private:
  const ArchiveFiles& files_;
};

// The next `size` bytes of a file open as `fd`, read with read(2).
class DescriptorReader : public FileReader {
 public:
  // `size` is fixed here: bytes added to the file later are not read. With `owned` false the
  // caller still has to close `fd`.
  DescriptorReader(int fd, bool owned, std::uint64_t size, std::string name)
      : fd_(fd), owned_(owned), left_(size), name_(std::move(name)) {}
  ~DescriptorReader() override {
    if (owned_) ::close(fd_);
  }
  DescriptorReader(const DescriptorReader&) = delete;
  DescriptorReader& operator=(const DescriptorReader&) = delete;

  // Loops until `room` is filled or the declared size is reached, so a short count from read(2)
  // never reaches the caller. After a failure the descriptor may have moved on while left_ has
  // not, so the reader can't be taken up again.
  Result<std::size_t> read(char* into, std::size_t room) override {
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, left_));
    std::size_t done = 0;
    while (done < room) {
      ssize_t n = ::read(fd_, into + done, room - done);
      // A signal that interrupts the call has read nothing, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return std::unexpected(
            failure(Failure::Kind::kSystem, name_ + ": " + std::strerror(errno)));
      // The file shrank since its size was taken.
      if (n == 0)
        return std::unexpected(
            failure(Failure::Kind::kSystem, name_ + ": cut short while it was read"));
      done += static_cast<std::size_t>(n);
    }
    left_ -= done;
    return done;
  }

 private:
  int fd_;
  bool owned_;
  std::uint64_t left_;
  std::string name_;
};

class FolderSource : public FileSource {
 public:
  FolderSource(fs::path root, std::uint64_t data_budget)
      : FileSource(data_budget), root_(std::move(root)) {}

  // A symbolic link that leads nowhere is no file; any other error is left
  // for open to report.
  bool has(const std::string& name) override {
    std::error_code error;
    return fs::status(root_ / name, error).type() != fs::file_type::not_found;
  }

  std::uint64_t streamedLimit(std::uint64_t) const override { return UINT64_MAX; }

  Result<std::unique_ptr<FileReader>> open(const std::string& name, std::uint64_t limit) override {
    // The name resolved through every symbolic link must stay inside the
    // folder; only then is it opened, and then without following links.
    std::error_code error;
    // canonical fails when the file doesn't exist, which is the one error told as a missing file;
    // others keep the system's own message.
    fs::path real = fs::canonical(root_ / name, error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory) return std::unexpected(missingFile(name));
      return std::unexpected(failure(Failure::Kind::kSystem, name + ": " + error.message()));
    }
    // Compares whole path parts, not characters: for root /a/b, /a/b/data/x gives data/x and
    // passes, while /a/bc/x gives ../bc/x and is refused. This needs root_ to be canonical as
    // well. The root itself gives "." and passes here, to be refused below as not a regular file.
    fs::path inside = real.lexically_relative(root_);
    if (inside.empty() || *inside.begin() == "..") return std::unexpected(leadsOut(name));
    // Without O_NONBLOCK the opening of a FIFO waits for a writer; a regular
    // file reads the same with it.
    int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemFailure(name));
    // Closes the descriptor on each early return below. The returned failure is built before this
    // runs, so close can't disturb the errno it reports.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat info;
    // The type and size are taken from the open descriptor, not from the path, so they belong to
    // the very file that will be read.
    if (::fstat(fd, &info) != 0) return std::unexpected(systemFailure(name));
    if (!S_ISREG(info.st_mode)) {
      return std::unexpected(failure(Failure::Kind::kSystem, name + ": not a regular file"));
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit) return std::unexpected(tooLarge(name, limit));
    if (auto refused = charge(name, size)) return std::unexpected(*refused);
    tellExpected(size);
    closer.release();  // the reader closes it
    return openFileReader(fd, size, name);
  }

 private:
  // Reads errno, so it must be called right after the call that failed, with nothing between that
  // could change it.
  static Failure systemFailure(const std::string& name) {
    return failure(Failure::Kind::kSystem, name + ": " + std::strerror(errno));
  }

  fs::path root_;  // canonical
};

struct ZipCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Passing the declared size is a kLimit refusal, while falling short of it is kDecode, from
// corrupt below.
Failure inflatesPast(const std::string& name) {
  return failure(Failure::Kind::kLimit, name + ": refused, it inflates past its declared size");
}

Failure corrupt(const std::string& name) {
  return failure(Failure::Kind::kDecode, name + ": corrupt compressed data");
}

Failure zipFileFailure(const std::string& name, zip_file_t* file) {
  return failure(Failure::Kind::kDecode, name + ": " + zip_file_strerror(file));
}

// An entry as libzip inflates it (any method it knows, CRC checked by it).
// With its size declared, what passes it is refused and what falls short
// of it is corrupt; without, the file's limit and the archive's budget are
// checked as it is read.
class LibzipReader : public FileReader {
 public:
  // `source` is kept by reference for charging in read, so it must outlive this reader.
  LibzipReader(ZipFile file, FileSource& source, std::string name,
               std::optional<std::uint64_t> declared, std::uint64_t limit)
      : file_(std::move(file)),
        source_(source),
        name_(std::move(name)),
        declared_(declared),
        limit_(limit) {}

  Result<std::size_t> read(char* into, std::size_t room) override {
    // Without this, a read with no room would get 0 bytes from libzip and be taken for the end,
    // and so for a corrupt entry if the declared size were not yet reached.
    if (room == 0) return std::size_t{0};
    zip_int64_t n = zip_fread(file_.get(), into, room);
    if (n < 0) return std::unexpected(zipFileFailure(name_, file_.get()));
    auto got = static_cast<std::uint64_t>(n);
    read_ += got;
    if (declared_) {
      // With 100 declared, reads of 60 and 40 followed by 0 end well; a 0 after 90 is corrupt, and
      // a total of 101 is refused.
      if (read_ > *declared_) return std::unexpected(inflatesPast(name_));
      if (got == 0 && read_ != *declared_) return std::unexpected(corrupt(name_));
    } else {
      if (read_ > limit_) return std::unexpected(tooLarge(name_, limit_));
      // ZipSource::open had no size to charge for such an entry, so each piece is charged as it
      // comes out.
      if (auto refused = source_.charge(name_, got)) return std::unexpected(*refused);
    }
    return static_cast<std::size_t>(got);
  }

 private:
  ZipFile file_;
  FileSource& source_;
  std::string name_;
  std::optional<std::uint64_t> declared_;
  std::uint64_t limit_;
  std::uint64_t read_ = 0;
};

// A deflated, unencrypted entry whose sizes and CRC the archive gives,
// inflated here with ISA-L's igzip from its compressed bytes (larger pieces
// than libzip's, some twice as fast as zlib), its CRC checked with
// libdeflate's: what passes the declared size is refused, and a stream that
// ends short of it, or whose bytes differ from the CRC, is corrupt.
class InflateReader : public FileReader {
 public:
  InflateReader(ZipFile file, std::string name, const zip_stat_t& info)
      : file_(std::move(file)),
        name_(std::move(name)),
        size_(info.size),
        compressed_left_(info.comp_size),
        crc_(info.crc),
        input_(new unsigned char[kInput]),
        stream_(std::make_unique<inflate_state>()) {
    isal_inflate_init(stream_.get());
    stream_->crc_flag = ISAL_DEFLATE;  // raw deflate, its CRC checked here
  }
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Fills `into` from the compressed stream, refilling input_ as it runs dry, then checks what
  // came out. The read that meets the end of the stream may still return bytes; ended_ makes the
  // next one return 0.
  Result<std::size_t> read(char* into, std::size_t room) override {
    if (ended_) return std::size_t{0};
    // One byte past the declared size is room enough to see it passed.
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, size_ - out_ + 1));
    // igzip counts its room in 32 bits, so a larger one is cut down rather than truncated by the
    // cast.
    room = std::min<std::size_t>(room, UINT32_MAX);
    inflate_state& stream = *stream_;
    stream.next_out = reinterpret_cast<std::uint8_t*>(into);
    stream.avail_out = static_cast<std::uint32_t>(room);
    while (stream.avail_out > 0) {
      // Refilled only once igzip has taken all of the last piece: next_in points into input_, and
      // reading over it sooner would lose bytes not yet inflated.
      if (stream.avail_in == 0 && compressed_left_ > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left_, kInput));
        zip_int64_t n = zip_fread(file_.get(), input_.get(), want);
        if (n < 0) return std::unexpected(zipFileFailure(name_, file_.get()));
        if (n == 0) {
          return std::unexpected(
              failure(Failure::Kind::kDecode, name_ + ": compressed data ends early"));
        }
        compressed_left_ -= static_cast<std::uint64_t>(n);
        stream.next_in = input_.get();
        stream.avail_in = static_cast<std::uint32_t>(n);
      }
      // Kept to notice a call that moves neither count; without that test such a stream would keep
      // the loop going for ever.
      const std::uint32_t in_before = stream.avail_in, out_before = stream.avail_out;
      if (isal_inflate(&stream) < 0) return std::unexpected(corrupt(name_));
      if (stream.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        break;
      }
      // The data ends inside the stream, or no byte more is taken or given.
      if ((stream.avail_out > 0 && stream.avail_in == 0 && compressed_left_ == 0) ||
          (stream.avail_in == in_before && stream.avail_out == out_before)) {
        return std::unexpected(corrupt(name_));
      }
    }
    std::size_t produced = room - stream.avail_out;
    out_ += produced;
    // Tested before the count is returned, so the caller is never told of bytes past the declared
    // size.
    if (out_ > size_) return std::unexpected(inflatesPast(name_));
    // The CRC is carried from one read to the next, starting at 0, so at the end it equals that of
    // the whole entry in one go.
    crc_seen_ = libdeflate_crc32(crc_seen_, into, produced);
    if (ended_) {
      // Size and CRC can be judged only here, after earlier pieces have been handed out, so a
      // caller must not take the file as good until it has read to the end.
      if (out_ != size_ || crc_seen_ != crc_) return std::unexpected(corrupt(name_));
      // The compressed data must be there as long as it is declared.
      while (compressed_left_ > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left_, kInput));
        zip_int64_t n = zip_fread(file_.get(), input_.get(), want);
        if (n < 0) return std::unexpected(zipFileFailure(name_, file_.get()));
        if (n == 0) break;
        compressed_left_ -= static_cast<std::uint64_t>(n);
      }
    }
    return produced;
  }

 private:
  static constexpr std::size_t kInput = std::size_t{1} << 20;
  ZipFile file_;
  std::string name_;
  std::uint64_t size_;
  std::uint64_t compressed_left_;
  std::uint32_t crc_;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<inflate_state> stream_;
  std::uint64_t out_ = 0;
  std::uint32_t crc_seen_ = 0;
  bool ended_ = false;
};

// Another reader run ahead on a thread of its own, so that inflating the
// next bytes overlaps the parsing of those before: at most two pieces of
// kPiece bytes wait to be taken.
class ReadAhead : public FileReader {
 public:
  explicit ReadAhead(std::unique_ptr<FileReader> inner)
      : inner_(std::move(inner)), thread_([this] { fill(); }) {}
  // stopped_ is set under the lock so that fill can't miss it between testing and waiting. A fill
  // in the middle of a piece finishes that piece first, so this may wait for up to kPiece bytes to
  // be read. The join must come before any member is destroyed, as the thread uses them.
  ~ReadAhead() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Meant for one reading thread: current_ and taken_ are its own, so the copy needs no lock. A
  // read never joins two pieces: with a piece of 1024 KiB and room for 600, it gives 600, then
  // 424, then starts on the next.
  Result<std::size_t> read(char* into, std::size_t room) override {
    if (taken_ == current_.size()) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
      // The wait ended with nothing queued, so fill has finished. A failure is told only now,
      // after the pieces read before it were taken, and again at each later read.
      if (ready_.empty()) {
        if (problem_) return std::unexpected(*problem_);
        return std::size_t{0};
      }
      // The used piece goes back to fill, which saves allocating and clearing another 1 MiB.
      spare_ = std::move(current_);
      current_ = std::move(ready_.front());
      ready_.pop_front();
      taken_ = 0;
      changed_.notify_all();
    }
    std::size_t n = std::min(room, current_.size() - taken_);
    std::memcpy(into, current_.data() + taken_, n);
    taken_ += n;
    return n;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Pieces queued or being filled come to at most two, as fill waits for a free place before it
  // starts one. With the piece being taken and the spare, about 4 MiB is held at most.
  static constexpr std::size_t kWaiting = 2;

  // The thread's body: waits for a place in the queue, fills a piece without holding the lock,
  // then queues it. It returns when told to stop, or at the inner reader's end or failure.
  void fill() {
    while (true) {
      std::string piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kWaiting || stopped_; });
        if (stopped_) return;
        piece = std::move(spare_);
      }
      std::size_t filled = 0;
      std::optional<Failure> problem;
      bool ended = false;
      try {
        piece.resize(kPiece);
        // The inner reader may give less than asked, so it is called until the piece is full; only
        // a 0 means the end.
        while (filled < kPiece) {
          Result<std::size_t> n = inner_->read(piece.data() + filled, kPiece - filled);
          if (!n) {
            problem = n.error();
            break;
          }
          if (*n == 0) {
            ended = true;
            break;
          }
          filled += *n;
        }
      } catch (const std::bad_alloc&) {
        // Nothing may leave the thread: the reader gets the failure instead.
        problem = outOfMemory();
      }
      piece.resize(filled);
      std::lock_guard lock(mutex_);
      // Bytes read before a failure are still queued, ahead of it. An empty piece never is,
      // because read would return 0 for it and the caller would take that for the end.
      if (filled > 0) ready_.push_back(std::move(piece));
      if (problem || ended) {
        problem_ = std::move(problem);
        finished_ = true;
        changed_.notify_all();
        return;
      }
      changed_.notify_all();
    }
  }

  std::unique_ptr<FileReader> inner_;
  // Guards ready_, spare_, problem_, finished_ and stopped_. inner_ is used by the thread alone
  // once it has started.
  std::mutex mutex_;
  // Serves both directions, a piece ready and a place free, as well as the stop.
  std::condition_variable changed_;
  std::deque<std::string> ready_;  // pieces read, oldest first
  std::string spare_;              // a piece's storage to use again
  std::optional<Failure> problem_;
  bool finished_ = false;
  bool stopped_ = false;
  std::string current_;  // the piece being taken, up to taken_
  std::size_t taken_ = 0;
  std::thread thread_;  // last: started once the rest is made
};

// Owns the archive. Its readers hold files opened from it and use them on their own threads, so
// they must be destroyed first.
class ZipSource : public FileSource {
 public:
  ZipSource(zip_t* archive, std::uint64_t data_budget)
      : FileSource(data_budget), archive_(archive) {}

  bool has(const std::string& name) override {
    return zip_name_locate(archive_.get(), name.c_str(), 0) >= 0;
  }

  Result<std::unique_ptr<FileReader>> open(const std::string& name, std::uint64_t limit) override {
    zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
    if (index < 0) return std::unexpected(missingFile(name));
    auto entry = static_cast<zip_uint64_t>(index);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive_.get(), entry, 0, &info) != 0)
      return std::unexpected(zipFailure(name));
    // The declared size bounds what is read: an entry refused for it is
    // never inflated, and one that inflates past it is cut off there.
    bool known = (info.valid & ZIP_STAT_SIZE) != 0;
    // A size counts only when its bit in `valid` is set; otherwise LibzipReader gets no declared
    // size and does the checking.
    if (known && info.size > limit) return std::unexpected(tooLarge(name, limit));
    if (known) {
      if (auto refused = charge(name, info.size)) return std::unexpected(*refused);
      tellExpected(info.size);
    }
    if (known && deflatedWhole(info)) {
      // The budget is charged with the inflated size only, so this bounds the compressed bytes to
      // be read for an entry that declares a small size but carries much data.
      if (info.comp_size > limit) return std::unexpected(tooLarge(name, limit));
      // ZIP_FL_COMPRESSED makes libzip hand over the bytes as stored, neither inflating them nor
      // checking their CRC; InflateReader does both.
      ZipFile file(zip_fopen_index(archive_.get(), entry, ZIP_FL_COMPRESSED));
      if (!file) return std::unexpected(zipFailure(name));
      return std::unique_ptr<FileReader>(std::make_unique<ReadAhead>(
          std::make_unique<InflateReader>(std::move(file), name, info)));
    }
    // Entries stored plainly, packed by another method, encrypted, or lacking a size or CRC come
    // this way.
    ZipFile file(zip_fopen_index(archive_.get(), entry, 0));
    if (!file) return std::unexpected(zipFailure(name));
    return std::unique_ptr<FileReader>(std::make_unique<ReadAhead>(std::make_unique<LibzipReader>(
        std::move(file), *this, name, known ? std::optional(info.size) : std::nullopt, limit)));
  }

 private:
  Failure zipFailure(const std::string& name) {
    return failure(Failure::Kind::kDecode, name + ": " + zip_strerror(archive_.get()));
  }

  // A deflated, unencrypted entry whose sizes and CRC the archive gives.
  static bool deflatedWhole(const zip_stat_t& info) {
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    bool encrypted =
        (info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE;
    // All four bits must be set, not just one, since InflateReader relies on each of those fields.
    return (info.valid & kNeeded) == kNeeded && info.comp_method == ZIP_CM_DEFLATE && !encrypted;
  }

  std::unique_ptr<zip_t, ZipCloser> archive_;
};

}  // namespace

// Whole GiB come first, then multiples of 16 MiB: 48 MiB gives "48 MiB", but 20 MiB gives
// "20971520 bytes".
std::string limitText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{16} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Checks no limit itself: open and the reader refuse what passes it.
Result<FileBytes> FileSource::read(const std::string& name, std::uint64_t limit) {
  Result<std::unique_ptr<FileReader>> reader = open(name, limit);
  if (!reader) return std::unexpected(reader.error());
  std::string bytes;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Grows with what is read, never to a declared size at once.
  while (true) {
    std::size_t at = bytes.size();
    // Room for a whole piece is added, then cut back to what came. A file of 1.5 MiB read in full
    // pieces goes to 1 MiB, then 1.5 MiB, and a last read gives 0; the cut comes before that test
    // so no empty room is left at the end.
    bytes.resize(at + kPiece);
    Result<std::size_t> n = (*reader)->read(bytes.data() + at, kPiece);
    if (!n) return std::unexpected(n.error());
    bytes.resize(at + *n);
    if (*n == 0) break;
    tellRead(*n, 0);
  }
  return FileBytes(std::move(bytes));
}

// Judges the text of the name alone; where symbolic links lead is checked by FolderSource::open.
bool leavesArchive(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return true;
  }
  std::size_t start = 0;
  // Goes through the parts between slashes: "a/../b" has the part ".." and is refused, while
  // "a..b/c" is not. After the last part, start becomes size + 1 and ends the loop; for "x/" it
  // first equals the size, which substr accepts as an empty part.
  while (start <= name.size()) {
    std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<Failure> FileSource::charge(const std::string& name, std::uint64_t bytes) {
  // Compared before subtracting, so the unsigned count can't wrap. With 30 left, a file of 30 is
  // accepted and leaves 0; a refused one takes nothing. The message gives the whole budget, not
  // what is left.
  if (bytes > data_left_) return overBudget(name, "files", budget_);
  data_left_ -= bytes;
  return std::nullopt;
}

Failure overBudget(const std::string& name, std::string_view what, std::uint64_t budget) {
  std::string amount = budget % (std::uint64_t{1} << 30) == 0
                           ? std::to_string(budget >> 30) + " GiB"
                           : std::to_string(budget >> 20) + " MiB";
  return failure(Failure::Kind::kLimit, name + ": refused, the archive's " + std::string(what) +
                                            " come to more than " + amount + " in all");
}

Failure leadsOut(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": refused, it leads out of the archive");
}

std::unique_ptr<FileReader> memoryReader(std::string_view bytes, std::size_t most_per_read) {
  return std::make_unique<MemoryReader>(bytes, most_per_read);
}

std::unique_ptr<FileReader> openFileReader(int fd, std::uint64_t size, std::string name) {
  return std::make_unique<DescriptorReader>(fd, true, size, std::move(name));
}

// Reads from where `fd` stands and leaves it open. No limit is checked: room for `size` bytes is
// reserved at once, with the padding included so that FileBytes need not move them.
Result<FileBytes> readOpenFile(int fd, std::uint64_t size, const std::string& name) {
  DescriptorReader reader(fd, false, size, name);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size) + kFilePadding);
  // The lambda can only return a length, so a failure is carried out through this.
  std::optional<Failure> problem;
  // Filled by read(2) without being cleared first.
  bytes.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t room) {
    std::size_t done = 0;
    while (done < room) {
      Result<std::size_t> n = reader.read(data + done, room - done);
      if (!n) {
        problem = n.error();
        break;
      }
      if (*n == 0) break;
      done += *n;
    }
    // Becomes the string's length, so it must count only bytes really written; the rest of the
    // room is uninitialised.
    return done;
  });
  if (problem) return std::unexpected(*problem);
  return FileBytes(std::move(bytes));
}

Result<std::unique_ptr<FileSource>> openArchive(const std::filesystem::path& path,
                                                std::uint64_t data_budget) {
  const std::string display = path.string();
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error)
    return std::unexpected(failure(Failure::Kind::kSystem, display + ": " + error.message()));
  if (fs::is_directory(status)) {
    // FolderSource compares resolved paths with this root, so the root has to be resolved too.
    fs::path root = fs::canonical(path, error);
    if (error)
      return std::unexpected(failure(Failure::Kind::kSystem, display + ": " + error.message()));
    return std::unique_ptr<FileSource>(std::make_unique<FolderSource>(root, data_budget));
  }
  if (fs::is_regular_file(status)) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive)
      return std::unique_ptr<FileSource>(std::make_unique<ZipSource>(archive, data_budget));
    // These two codes, for a file that is not a zip or is an inconsistent one, fall through to the
    // general message at the end; any other is told with libzip's own reason.
    if (code != ZIP_ER_NOZIP && code != ZIP_ER_INCONS) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, code);
      // The text is copied into the message before zip_error_fini, which may free it.
      std::string message = display + ": " + zip_error_strerror(&reason);
      zip_error_fini(&reason);
      return std::unexpected(failure(Failure::Kind::kSystem, message));
    }
  }
  return std::unexpected(
      failure(Failure::Kind::kSystem, display + ": not a zip archive or a folder"));
}

std::unique_ptr<FileSource> memoryArchive(const ArchiveFiles& files, std::uint64_t data_budget) {
  return std::make_unique<MemorySource>(files, data_budget);
}

}  // namespace flockscope
