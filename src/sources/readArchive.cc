#include "sources/readArchive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/statusMembers.h"
#include "base/decimalId.h"
#include "base/isoTime.h"

namespace flockscope {
namespace {

namespace fs = std::filesystem;
using simdjson::dom::element;

constexpr std::string_view kManifestName = "data/manifest.js";

// Bytes kept free after a file's last byte, so that simdjson may read past it.
constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// A data file is parsed in pieces of about this many bytes, each a run of
// whole array elements, so that the parser's memory stays that of a piece.
constexpr std::size_t kPieceBytes = std::size_t{1} << 18;

Failure failure(Failure::Kind kind, std::string message) {
  return Failure{kind, std::move(message)};
}

std::string limitText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes) + " bytes";
}

// A file of the archive, whole, with at least kPadding readable bytes after
// its end; its bytes may be changed in place. Held in a string or, for a file
// of the folder, mapped copy-on-write, which spares copying it.
class FileBytes {
 public:
  explicit FileBytes(std::string text) : text_(std::move(text)) {
    if (text_.capacity() - text_.size() < kPadding) text_.reserve(text_.size() + kPadding);
    data_ = text_.data();
    size_ = text_.size();
  }
  FileBytes(FileBytes&& other) noexcept
      : text_(std::move(other.text_)),
        data_(other.data_),
        size_(other.size_),
        mapped_(std::exchange(other.mapped_, 0)) {
    if (!mapped_) data_ = text_.data();
  }
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes() {
    if (mapped_) ::munmap(data_, mapped_);
  }

  // The `size` bytes of the file open as `fd`, mapped, followed by zero
  // bytes; nothing when the system refuses. Should the file be cut short
  // while mapped, reading the lost part raises SIGBUS.
  static std::optional<FileBytes> map(int fd, std::size_t size) {
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t length = (size + kPadding + page - 1) / page * page;
    // Anonymous zero pages first, so that the padding never lies past the
    // file's last page; then the file over their beginning.
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return std::nullopt;
    if (size > 0 && ::mmap(base, size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
      ::munmap(base, length);
      return std::nullopt;
    }
    return FileBytes(static_cast<char*>(base), size, length);
  }

  char* data() { return data_; }
  std::size_t size() const { return size_; }
  char& operator[](std::size_t at) { return data_[at]; }
  operator std::string_view() const { return {data_, size_}; }

 private:
  FileBytes(char* data, std::size_t size, std::size_t mapped)
      : data_(data), size_(size), mapped_(mapped) {}

  std::string text_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped at data_, 0 for a string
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

Failure missingFile(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": listed in the manifest but not in the archive");
}

Failure leadsOut(const std::string& name) {
  return failure(Failure::Kind::kSystem, name + ": refused, it leads out of the archive");
}

Failure tooLarge(const std::string& name, std::uint64_t limit) {
  return failure(Failure::Kind::kLimit, name + ": refused, larger than " + limitText(limit));
}

// Whether a name the manifest gives could lead out of the archive whatever
// the archive holds: empty, absolute, with a ".." part, a NUL or a backslash.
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

class MemorySource : public FileSource {
 public:
  explicit MemorySource(const ArchiveFiles& files) : files_(files) {}
  Result<FileBytes> read(const std::string& name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return missingFile(name);
    if (it->second.size() > kMaxArchiveFileBytes) return tooLarge(name, kMaxArchiveFileBytes);
    std::string bytes;
    bytes.reserve(it->second.size() + kPadding);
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
    if (std::optional<FileBytes> mapped = FileBytes::map(fd, static_cast<std::size_t>(size))) {
      return std::move(*mapped);
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size) + kPadding);
    bool failed = false;
    // Filled by read(2) without being cleared first.
    bytes.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t room) {
      std::size_t done = 0;
      while (done < room) {
        ssize_t n = ::read(fd, data + done, room - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;  // an error, or the file shrank since fstat
        done += static_cast<std::size_t>(n);
      }
      return done;
    });
    if (failed) return systemFailure(name);
    return FileBytes(std::move(bytes));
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
    if (known) bytes.reserve(static_cast<std::size_t>(most) + kPadding);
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
    bytes.reserve(static_cast<std::size_t>(info.size) + kPadding);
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

// ---------------------------------------------------------------------------
// The `window.<name> = <JSON>` form.

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '.';
}

// The JSON part of a file in that form: [begin, end) of `bytes`, a UTF-8
// byte order mark, blanks and one ';' at the end allowed.
std::optional<std::pair<std::size_t, std::size_t>> jsonPart(std::string_view bytes) {
  std::size_t at = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  if (bytes.substr(at, 7) != "window.") return std::nullopt;
  at += 7;
  std::size_t name = at;
  while (at < bytes.size() && isNameChar(bytes[at])) ++at;
  if (at == name) return std::nullopt;
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  if (at == bytes.size() || bytes[at] != '=') return std::nullopt;
  ++at;
  std::size_t end = bytes.size();
  while (end > at && isBlank(bytes[end - 1])) --end;
  if (end > at && bytes[end - 1] == ';') --end;
  return std::pair{at, end};
}

// Finds where JSON text first goes wrong, without building anything.
struct ErrorFinder {
  using json = nlohmann::json;
  std::optional<std::size_t> position;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) {
    position = at;
    return false;
  }
};

// "not valid JSON at byte N (reason)" for the JSON text at [begin, end) of
// `bytes`; N is counted from the file's first byte.
std::string invalidJson(std::string_view bytes, std::size_t begin, std::size_t end,
                        simdjson::error_code error) {
  ErrorFinder finder;
  std::string_view text = bytes.substr(begin, end - begin);
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  std::string where;
  if (finder.position) {
    // The finder counts the bytes it read, the failing one included.
    std::size_t at = begin + (*finder.position > 0 ? *finder.position - 1 : 0);
    where = " at byte " + std::to_string(std::min(at, bytes.size()));
  }
  return "not valid JSON" + where + " (" + simdjson::error_message(error) + ")";
}

// ---------------------------------------------------------------------------
// Records.

// The ids of an edit chain, as one of its posts lists them.
struct EditChain {
  std::int64_t post;
  std::vector<std::int64_t> versions;
};

struct Note {
  std::int64_t second = 0;  // createdAt, in seconds since the epoch
  std::string text;
};

std::optional<std::int64_t> twoDigits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
      text[at + 1] > '9') {
    return std::nullopt;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::optional<std::int64_t> epochSeconds(int year, unsigned month, unsigned day, std::int64_t hour,
                                         std::int64_t minute, std::int64_t second) {
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// "Sat Nov 09 12:14:18 +0000 2024" in seconds since the epoch.
std::optional<std::int64_t> v11Seconds(std::string_view text) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (text.size() != 30 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' ||
      text[25] != ' ') {
    return std::nullopt;
  }
  std::size_t month = kMonths.find(text.substr(4, 3));
  if (month == std::string_view::npos || month % 3 != 0) return std::nullopt;
  auto day = twoDigits(text, 8), hour = twoDigits(text, 11), minute = twoDigits(text, 14),
       second = twoDigits(text, 17), offset_hours = twoDigits(text, 21),
       offset_minutes = twoDigits(text, 23), century = twoDigits(text, 26),
       years = twoDigits(text, 28);
  if (!day || !hour || !minute || !second || !offset_hours || !offset_minutes || !century ||
      !years || (text[20] != '+' && text[20] != '-')) {
    return std::nullopt;
  }
  auto local =
      epochSeconds(static_cast<int>(*century * 100 + *years), static_cast<unsigned>(month / 3 + 1),
                   static_cast<unsigned>(*day), *hour, *minute, *second);
  if (!local) return std::nullopt;
  std::int64_t offset = (*offset_hours * 60 + *offset_minutes) * 60;
  return text[20] == '+' ? *local - offset : *local + offset;
}

// ---------------------------------------------------------------------------
// Parsing.

class ArchiveReader {
 public:
  ArchiveReader(std::string display, FileSource& source)
      : display_(std::move(display)), source_(source) {}

  Result<AccountPosts> read();

 private:
  Failure fail(Failure::Kind kind, const std::string& reason) const {
    return failure(kind, display_ + ": " + reason);
  }
  Failure fail(const Failure& inner) const { return fail(inner.kind, inner.message); }

  std::optional<Failure> readManifest();
  std::optional<Failure> readPostsFile(const std::string& name);
  std::optional<Failure> readNotesFile(const std::string& name);
  // Calls `each` with every element of the top-level array of `name`.
  std::optional<Failure> forEachElement(
      const std::string& name, FileBytes& bytes,
      const std::function<std::optional<std::string>(element, std::size_t)>& each);
  // Whether a post has `id`; posts_ must be newest first.
  bool has(std::int64_t id) const;
  void dropEarlierVersions();
  void placeNotes();

  std::string display_;
  FileSource& source_;
  simdjson::dom::parser parser_;

  std::string screen_name_;
  std::vector<std::string> posts_files_;
  std::vector<std::string> notes_files_;
  std::vector<Tweet> posts_;
  std::vector<EditChain> chains_;
  std::size_t listed_posts_ = 0;  // the sum of the manifest's counts
  std::vector<Note> notes_;
};

Result<AccountPosts> ArchiveReader::read() {
  if (!source_.has(std::string(kManifestName))) {
    return fail(Failure::Kind::kSystem, "no " + std::string(kManifestName));
  }
  if (auto problem = readManifest()) return *problem;
  // Every name is checked before any file is read.
  for (const auto* list : {&posts_files_, &notes_files_}) {
    for (const std::string& name : *list) {
      if (leavesArchive(name)) return fail(leadsOut(name));
    }
  }
  posts_.reserve(std::min<std::size_t>(listed_posts_, std::size_t{1} << 22));
  for (const std::string& name : posts_files_) {
    if (auto problem = readPostsFile(name)) return *problem;
  }
  for (const std::string& name : notes_files_) {
    if (auto problem = readNotesFile(name)) return *problem;
  }
  // Newest first; of the posts with one id the first read stays.
  auto newer = [](const Tweet& a, const Tweet& b) { return a.id > b.id; };
  if (!std::is_sorted(posts_.begin(), posts_.end(), newer)) {
    std::stable_sort(posts_.begin(), posts_.end(), newer);
  }
  posts_.erase(std::unique(posts_.begin(), posts_.end(),
                           [](const Tweet& a, const Tweet& b) { return a.id == b.id; }),
               posts_.end());
  dropEarlierVersions();
  placeNotes();
  AccountPosts result;
  result.screen_name = std::move(screen_name_);
  result.tweets = std::move(posts_);
  return result;
}

std::optional<Failure> ArchiveReader::readManifest() {
  const std::string name(kManifestName);
  Result<FileBytes> bytes = source_.read(name);
  if (!bytes) return fail(bytes.failure());
  auto part = jsonPart(*bytes);
  if (!part) return fail(Failure::Kind::kDecode, name + ": not the window.… = form");
  element root;
  simdjson::error_code error =
      parser_.parse(bytes->data() + part->first, part->second - part->first, false).get(root);
  if (error) {
    return fail(Failure::Kind::kDecode,
                name + ": " + invalidJson(*bytes, part->first, part->second, error));
  }
  auto shape = [&](const std::string& what) {
    return fail(Failure::Kind::kDecode, name + ": " + what);
  };
  std::string_view user;
  if (root.at_pointer("/userInfo/userName").get_string().get(user) || user.empty()) {
    return shape("no userInfo.userName");
  }
  screen_name_.assign(user);
  simdjson::dom::object types;
  if (root["dataTypes"].get_object().get(types)) return shape("no dataTypes object");
  struct Listing {
    std::string_view type;
    std::vector<std::string>* names;
  };
  for (Listing listing : {Listing{"tweets", &posts_files_}, Listing{"tweet", &posts_files_},
                          Listing{"noteTweet", &notes_files_}}) {
    element type;
    if (types[listing.type].get(type)) continue;
    std::string where = "dataTypes." + std::string(listing.type) + ".files";
    simdjson::dom::array files;
    if (type["files"].get_array().get(files)) return shape(where + " is not an array");
    for (element file : files) {
      std::string_view file_name;
      if (file["fileName"].get_string().get(file_name)) {
        return shape(where + ": an entry without a fileName");
      }
      std::string_view count;
      std::size_t listed = 0;
      if (listing.names == &posts_files_ && !file["count"].get_string().get(count) &&
          std::from_chars(count.data(), count.data() + count.size(), listed).ec == std::errc()) {
        listed_posts_ += listed;
      }
      std::string entry(file_name);
      if (std::find(listing.names->begin(), listing.names->end(), entry) == listing.names->end()) {
        listing.names->push_back(std::move(entry));
      }
    }
  }
  return std::nullopt;
}

std::optional<Failure> ArchiveReader::forEachElement(
    const std::string& name, FileBytes& bytes,
    const std::function<std::optional<std::string>(element, std::size_t)>& each) {
  auto part = jsonPart(bytes);
  if (!part) return fail(Failure::Kind::kDecode, name + ": not the window.… = form");
  const std::size_t begin = part->first, end = part->second;
  auto invalid = [&](simdjson::error_code error) {
    return fail(Failure::Kind::kDecode, name + ": " + invalidJson(bytes, begin, end, error));
  };
  auto notArray = [&] { return fail(Failure::Kind::kDecode, name + ": not a JSON array"); };
  auto visit = [&](simdjson::dom::array elements, std::size_t& index) -> std::optional<Failure> {
    for (element value : elements) {
      if (auto reason = each(value, index)) {
        return fail(Failure::Kind::kDecode,
                    name + ": element " + std::to_string(index + 1) + ": " + *reason);
      }
      ++index;
    }
    return std::nullopt;
  };

  // The array is cut after whole elements, at a ',' between a '}' and a '{',
  // and each piece is parsed as an array of its own. Such a ',' may also lie
  // inside a string, but then the piece before it is not valid JSON: when
  // every piece is valid, together they are the file's array. When one is
  // not, the whole is parsed at once, which also says where it goes wrong.
  std::size_t first = begin;
  while (first < end && isBlank(bytes[first])) ++first;
  if (first < end && bytes[first] == '[') {
    std::size_t index = 0;
    std::size_t piece = first;  // the '[' or ',' before the piece
    bool whole = true;
    while (piece < end) {
      std::size_t cut = end;  // the ',' after the piece, or the end
      for (std::size_t at = piece + kPieceBytes; at < end;) {
        const void* found = std::memchr(bytes.data() + at, ',', end - at);
        if (!found) break;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        std::size_t before = at, after = at + 1;
        while (before > piece && isBlank(bytes[before - 1])) --before;
        while (after < end && isBlank(bytes[after])) ++after;
        if (before > piece && bytes[before - 1] == '}' && after < end && bytes[after] == '{') {
          cut = at;
          break;
        }
        at = after;
      }
      char opening = bytes[piece], closing = cut < end ? bytes[cut] : '\0';
      bytes[piece] = '[';
      if (cut < end) bytes[cut] = ']';
      simdjson::dom::array elements;
      simdjson::error_code error =
          parser_.parse(bytes.data() + piece, (cut < end ? cut + 1 : end) - piece, false)
              .get_array()
              .get(elements);
      bytes[piece] = opening;
      if (cut < end) bytes[cut] = closing;
      if (error) {
        if (index == 0 && cut == end)
          return error == simdjson::INCORRECT_TYPE ? notArray() : invalid(error);
        whole = false;
        break;
      }
      if (auto problem = visit(elements, index)) return problem;
      piece = cut;
    }
    if (whole) return std::nullopt;
    // A piece that did not parse: start again with the whole array.
    index = 0;
    simdjson::dom::parser whole_parser;
    simdjson::dom::array elements;
    simdjson::error_code error =
        whole_parser.parse(bytes.data() + begin, end - begin, false).get_array().get(elements);
    if (error) return error == simdjson::INCORRECT_TYPE ? notArray() : invalid(error);
    // Elements already passed to `each` are passed again: the callers only
    // collect, and drop an id they have seen.
    return visit(elements, index);
  }
  element root;
  simdjson::error_code error = parser_.parse(bytes.data() + begin, end - begin, false).get(root);
  if (error) return invalid(error);
  return notArray();
}

std::optional<Failure> ArchiveReader::readPostsFile(const std::string& name) {
  Result<FileBytes> bytes = source_.read(name);
  if (!bytes) return fail(bytes.failure());
  return forEachElement(
      name, *bytes, [&](element value, std::size_t) -> std::optional<std::string> {
        simdjson::dom::object members;
        if (value["tweet"].get_object().get(members)) return "not a {\"tweet\": {…}} object";
        Tweet post;
        std::vector<std::int64_t> chain;
        auto editInfo = [&](simdjson::dom::key_value_pair member) {
          if (member.key != "edit_info") return true;
          simdjson::dom::array ids;
          if (member.value.at_pointer("/initial/editTweetIds").get_array().get(ids) &&
              member.value.at_pointer("/edit/editControlInitial/editTweetIds")
                  .get_array()
                  .get(ids)) {
            return true;
          }
          if (ids.size() < 2) return true;
          for (element version : ids) {
            std::string_view version_id;
            if (version.get_string().get(version_id)) continue;
            if (auto number = parseDecimalId(version_id)) chain.push_back(*number);
          }
          return true;
        };
        if (auto problem = readStatusMembers(members, status_rules::kArchive, post, editInfo)) {
          switch (problem->kind) {
            case StatusProblem::Kind::kNoId:
              return "no id_str";
            case StatusProblem::Kind::kNotAnId:
              return "id_str \"" + std::string(problem->text.substr(0, 40)) + "\" is not an id";
            default:
              return std::string(problem->key) + " is not a string";
          }
        }
        if (!chain.empty()) chains_.push_back(EditChain{post.id, std::move(chain)});
        posts_.push_back(std::move(post));
        return std::nullopt;
      });
}

std::optional<Failure> ArchiveReader::readNotesFile(const std::string& name) {
  Result<FileBytes> bytes = source_.read(name);
  if (!bytes) return fail(bytes.failure());
  std::unordered_set<std::int64_t> seen_notes;
  return forEachElement(
      name, *bytes, [&](element value, std::size_t index) -> std::optional<std::string> {
        simdjson::dom::object note;
        if (value["noteTweet"].get_object().get(note)) return "not a {\"noteTweet\": {…}} object";
        std::string_view created, text, id_text;
        if (note["createdAt"].get_string().get(created) ||
            note.at_pointer("/core/text").get_string().get(text)) {
          return std::nullopt;  // nothing to place
        }
        std::optional<std::int64_t> second = isoTimeSeconds(created, IsoTimeRules::kLenient);
        if (!second) return std::nullopt;
        // A note met again (the whole file parsed a second time) is kept once.
        std::int64_t key = static_cast<std::int64_t>(index);
        if (!note["noteTweetId"].get_string().get(id_text))
          key = parseDecimalId(id_text).value_or(key);
        if (!seen_notes.insert(key).second) return std::nullopt;
        notes_.push_back(Note{*second, std::string(text)});
        return std::nullopt;
      });
}

bool ArchiveReader::has(std::int64_t id) const {
  auto it =
      std::lower_bound(posts_.begin(), posts_.end(), id,
                       [](const Tweet& post, std::int64_t wanted) { return post.id > wanted; });
  return it != posts_.end() && it->id == id;
}

void ArchiveReader::dropEarlierVersions() {
  std::unordered_set<std::int64_t> earlier;
  for (const EditChain& chain : chains_) {
    std::int64_t newest = chain.post;
    for (std::int64_t id : chain.versions) {
      if (id > newest && has(id)) newest = id;
    }
    for (std::int64_t id : chain.versions) {
      if (id != newest) earlier.insert(id);
    }
    if (chain.post != newest) earlier.insert(chain.post);
  }
  if (earlier.empty()) return;
  std::erase_if(posts_, [&](const Tweet& post) { return earlier.contains(post.id); });
}

// The text of a post as a note's beginning would read: the entities the
// service writes decoded, the @mentions it puts first dropped.
std::string comparableText(std::string_view text) {
  while (text.starts_with('@')) {
    std::size_t end = 1;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
      ++end;
    }
    if (end == 1 || end == text.size() || !isBlank(text[end])) break;
    while (end < text.size() && isBlank(text[end])) ++end;
    text.remove_prefix(end);
  }
  std::string plain;
  plain.reserve(text.size());
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (auto [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          plain += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) plain += text[i++];
  }
  return plain;
}

// The characters (UTF-8 code points) that `a` and `b` begin with alike.
std::size_t sharedBeginning(std::string_view a, std::string_view b) {
  std::size_t bytes = 0;
  std::size_t limit = std::min(a.size(), b.size());
  while (bytes < limit && a[bytes] == b[bytes]) ++bytes;
  // Back to the start of a character cut in the middle.
  while (bytes > 0 && bytes < limit && (static_cast<unsigned char>(a[bytes]) & 0xC0) == 0x80) {
    --bytes;
  }
  std::size_t characters = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(a[i]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

std::string escapeNote(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void ArchiveReader::placeNotes() {
  if (notes_.empty()) return;
  constexpr std::size_t kMinimumShared = 20;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_second;
  for (std::size_t i = 0; i < posts_.size(); ++i) {
    if (auto second = v11Seconds(posts_[i].created_at)) by_second[*second].push_back(i);
  }
  struct Placement {
    std::size_t note;
    std::size_t shared;
  };
  std::unordered_map<std::size_t, Placement> placed;  // by post
  for (std::size_t n = 0; n < notes_.size(); ++n) {
    auto it = by_second.find(notes_[n].second);
    if (it == by_second.end()) continue;
    std::size_t best = 0, best_shared = 0, runner_up = 0;
    for (std::size_t post : it->second) {
      std::size_t shared = sharedBeginning(comparableText(posts_[post].text), notes_[n].text);
      if (shared > best_shared) {
        runner_up = best_shared;
        best_shared = shared;
        best = post;
      } else {
        runner_up = std::max(runner_up, shared);
      }
    }
    if (best_shared < kMinimumShared || best_shared == runner_up) continue;
    auto [entry, inserted] = placed.try_emplace(best, Placement{n, best_shared});
    if (!inserted && best_shared > entry->second.shared) entry->second = {n, best_shared};
  }
  for (auto& [post, placement] : placed) {
    posts_[post].text = escapeNote(notes_[placement.note].text);
  }
}

}  // namespace

Result<AccountPosts> readArchive(const std::filesystem::path& path, std::uint64_t max_file_bytes) {
  const std::string display = path.string();
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
  if (fs::is_directory(status)) {
    fs::path root = fs::canonical(path, error);
    if (error) return failure(Failure::Kind::kSystem, display + ": " + error.message());
    FolderSource source(root, max_file_bytes);
    return ArchiveReader(display, source).read();
  }
  if (fs::is_regular_file(status)) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive) {
      ZipSource source(archive, max_file_bytes);
      return ArchiveReader(display, source).read();
    }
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

Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files) {
  MemorySource source(files);
  return ArchiveReader(std::string(display), source).read();
}

}  // namespace flockscope
