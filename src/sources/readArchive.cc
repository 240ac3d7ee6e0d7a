#include "sources/readArchive.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/readProgress.h"
#include "records/jsonReading.h"
#include "sources/archiveArray.h"
#include "sources/archiveManifest.h"
#include "sources/archiveRecords.h"
#include "sources/archiveRules.h"
#include "sources/idSet.h"
#include "sources/parsePool.h"

namespace flockscope {
namespace {

// Calls `each` with every element of the data file `name` of `source`; a
// failure names the file. `each` may stop the file with a failure of its
// own, kept in `stop`.
std::optional<Failure> readElements(FileSource& source, simdjson::dom::parser& parser,
                                    const std::string& name, std::uint64_t limit,
                                    const EachElement& each, std::optional<Failure>& stop) {
  Result<std::unique_ptr<FileReader>> reader = source.open(name, source.streamedLimit(limit));
  if (!reader) return reader.error();
  std::optional<Failure> read_failure;
  if (auto reason = forEachElement(parser, **reader, each, read_failure)) {
    if (stop) return stop;
    if (read_failure) return read_failure;
    return decodeFailure(name + ": " + *reason);
  }
  return std::nullopt;
}

// readElements for a posts file, its posts read on `pool` and given to
// `take` in file order.
std::optional<Failure> readPosts(FileSource& source, ParsePool& pool, simdjson::dom::parser& parser,
                                 SharedBudget& budget, const std::string& name, std::uint64_t limit,
                                 const PostSteps& steps, std::optional<Failure>& stop) {
  Result<std::unique_ptr<FileReader>> reader = source.open(name, source.streamedLimit(limit));
  if (!reader) return reader.error();
  std::optional<Failure> read_failure;
  if (auto reason = forEachPost(pool, parser, **reader, budget, steps, read_failure)) {
    if (stop) return stop;
    if (read_failure) return read_failure;
    return decodeFailure(name + ": " + *reason);
  }
  return std::nullopt;
}

// What an id takes among the ids seen: its node and its share of the
// buckets, which are held twice while they grow.
constexpr std::uint64_t kSeenBytes = 48;

// What a post kept takes besides its place in the vector of posts.
std::uint64_t keptBytes(const Tweet& post) { return heapBytes(post) + kSeenBytes; }

// The size and capacity of a vector of what an archive's reading keeps, as
// it would grow were all of it held: what the budget counts.
struct Room {
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// What the posts and notes kept from an archive would hold, against its
// budget: what each holds, and the vectors that would hold them, the old and
// the new storage together while one grows (the posts read ahead of them on
// the pool's threads held in it too, see SharedBudget).
class Held {
 public:
  explicit Held(SharedBudget& budget) : budget_(budget) {}
  // Counts `bytes` more: false when they pass the budget.
  bool take(std::uint64_t bytes) { return budget_.keep(bytes); }
  // Makes room in `kept`, of elements of `element` bytes, for one more (or
  // `count` more, at most): false when it passes the budget.
  bool room(Room& kept, std::size_t element, std::size_t count = 0) {
    if (kept.size < kept.capacity) return true;
    std::size_t grown = count ? count : std::max<std::size_t>(kept.capacity / 2 * 3, 1024);
    std::uint64_t old_bytes = kept.capacity * element, new_bytes = grown * element;
    if (!take(new_bytes)) return false;  // while they are moved, both are held
    kept.capacity = grown;
    budget_.unkeep(old_bytes);
    return true;
  }
  Failure refusal(const std::string& name) const {
    return overBudget(name, "posts", budget_.limit());
  }

 private:
  SharedBudget& budget_;
};

// The ReadProgress of a reading that is not told: the notes read ahead.
class Untold : public ReadProgress {
 public:
  void read(std::uint64_t, std::uint64_t) override {}
  void expect(std::uint64_t) override {}
  void account(std::string_view) override {}
};

// What to do with a note kept: nothing, or why its file stops.
using KeepNote = std::function<std::optional<Failure>(Note&&, std::size_t file)>;

// Reads the notes of `names` in order, each kept within `held` (in `room`)
// given to `keep` with the number of its file; `file` ends as the number of
// the file read last.
std::optional<Failure> readNotes(FileSource& source, simdjson::dom::parser& parser,
                                 const std::vector<std::string>& names, std::uint64_t limit,
                                 Held& held, Room& room, const KeepNote& keep, std::size_t& file) {
  std::optional<Failure> stop;
  for (file = 0; file < names.size(); ++file) {
    const std::string& name = names[file];
    // A note listed twice in a file is kept once; one without an id is a
    // note of its own.
    std::unordered_set<std::int64_t> seen_notes;
    auto problem = readElements(
        source, parser, name, limit,
        [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
          std::optional<Note> note;
          if (auto reason = readNote(value, note)) return reason;
          if (!note || (note->id && !seen_notes.insert(*note->id).second)) return std::nullopt;
          if (!held.room(room, sizeof(Note)) || !held.take(heapBytes(note->text) + kSeenBytes)) {
            stop = held.refusal(name);
            return "";
          }
          ++room.size;
          stop = keep(std::move(*note), file);
          return stop ? std::optional<std::string>("") : std::nullopt;
        },
        stop);
    if (problem) return problem;
  }
  return std::nullopt;
}

// The reading of one archive, its posts going to a sink as the archive's
// rules allow (see streamArchive): the posts kept and their ids, the posts
// held to the end, the edit chains and the notes.
class ArchiveStream {
 public:
  ArchiveStream(FileSource& source, const Manifest& manifest, std::uint64_t max_file_bytes,
                const ArchiveBudget& budget, ArchivePostSink& sink)
      : source_(source),
        manifest_(manifest),
        max_file_bytes_(max_file_bytes),
        budget_(budget),
        sink_(sink),
        shared_(budget.posts_bytes),
        held_(shared_) {}

  // The notes read ahead of the posts, for their seconds: within budgets of
  // their own, the archive's data budget as it was after; a read that fails
  // leaves no note known (the read then fails in its turn).
  void readNotesAhead();
  // The posts files in order, each post kept going on or held.
  std::optional<Failure> readPostsFiles();
  // The notes files in their turn, counted as readArchive counts them, each
  // note checked against the one read ahead.
  std::optional<Failure> readNotesFiles();
  // The posts held, their chains and notes settled, to the sink.
  void finish();

 private:
  // Whether a note of `second`, that of `post`, may be placed on `post`:
  // whether they share a beginning long enough (see placeNotes). A post
  // that shares less with every note of its second never takes one, nor
  // keeps one from another.
  bool mayTakeNote(const Tweet& post, std::int64_t second) const;
  // Where `post`, kept, goes: to the sink, or held to the end.
  void route(Tweet&& post, std::vector<std::int64_t>&& chain);

  FileSource& source_;
  const Manifest& manifest_;
  const std::uint64_t max_file_bytes_;
  const ArchiveBudget& budget_;
  ArchivePostSink& sink_;
  simdjson::dom::parser parser_;
  SharedBudget shared_;
  Held held_;
  Room posts_room_, chains_room_, notes_room_;
  // Of the posts with one id, the first read is kept: the others are
  // dropped as they are read.
  IdSet seen_;
  std::vector<EditChain> chains_;
  IdSet listed_;  // the ids the chains read so far list
  std::vector<Tweet> held_posts_;
  std::vector<Note> notes_;                  // read ahead, in order
  std::vector<std::size_t> notes_files_;     // the number of each one's file
  std::vector<std::size_t> by_second_;       // of notes_, by their second, then text
  std::optional<std::size_t> ahead_failed_;  // the file whose reading ahead failed
};

void ArchiveStream::readNotesAhead() {
  if (manifest_.notes_files.empty()) return;
  Untold untold;
  ReadProgressScope quiet(untold);
  const std::uint64_t data_left = source_.dataLeft();
  SharedBudget budget(budget_.posts_bytes);
  Held held(budget);
  Room room;
  std::size_t failed_file = 0;
  auto keep = [&](Note&& note, std::size_t file) -> std::optional<Failure> {
    notes_.push_back(std::move(note));
    notes_files_.push_back(file);
    return std::nullopt;
  };
  if (readNotes(source_, parser_, manifest_.notes_files, max_file_bytes_, held, room, keep,
                failed_file)) {
    ahead_failed_ = failed_file;
    notes_.clear();
    notes_files_.clear();
  }
  source_.restoreDataLeft(data_left);
  for (std::size_t i = 0; i < notes_.size(); ++i) by_second_.push_back(i);
  std::sort(by_second_.begin(), by_second_.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(notes_[a].second, notes_[a].text) < std::tie(notes_[b].second, notes_[b].text);
  });
}

std::optional<Failure> ArchiveStream::readPostsFiles() {
  ParsePool pool(poolThreads(coresAvailable()));
  std::optional<Failure> stop;
  // Room for the posts the manifest counts, within half the budget.
  std::size_t expected =
      std::min<std::uint64_t>(manifest_.listed_posts, budget_.posts_bytes / 2 / sizeof(Tweet));
  if (expected > 0 && held_.room(posts_room_, sizeof(Tweet), expected)) seen_.reserve(expected);
  for (const std::string& name : manifest_.posts_files) {
    // Each post read on the pool is held against the budget until it is
    // taken here, in file order.
    PostSteps steps{
        .bytes = [](const PostRead& read) { return keptBytes(read.post); },
        .take = [&](PostRead& read) -> std::optional<std::string> {
          std::vector<std::int64_t>& chain = read.chain;
          if (seen_.contains(read.post.id)) return std::nullopt;
          if (!held_.room(posts_room_, sizeof(Tweet)) || !held_.take(read.bytes) ||
              (!chain.empty() && (!held_.room(chains_room_, sizeof(EditChain)) ||
                                  !held_.take(chain.capacity() * sizeof(std::int64_t))))) {
            stop = held_.refusal(name);
            return "";
          }
          seen_.insert(read.post.id);
          ++posts_room_.size;
          if (!chain.empty()) ++chains_room_.size;
          route(std::move(read.post), std::move(chain));
          return std::nullopt;
        }};
    auto problem = readPosts(source_, pool, parser_, shared_, name, max_file_bytes_, steps, stop);
    if (problem) return problem;
  }
  return std::nullopt;
}

bool ArchiveStream::mayTakeNote(const Tweet& post, std::int64_t second) const {
  if (by_second_.empty()) return false;
  const std::string text = comparableText(post.text);
  // Of the notes of its second, by text, the one sharing the longest
  // beginning with the post stands next to where the post's text would be.
  auto at = std::lower_bound(
      by_second_.begin(), by_second_.end(), second, [&](std::size_t note, std::int64_t) {
        return std::tie(notes_[note].second, notes_[note].text) < std::tie(second, text);
      });
  auto shares = [&](auto it) {
    return notes_[*it].second == second && sharedBeginning(text, notes_[*it].text) >= kNoteShared;
  };
  return (at != by_second_.end() && shares(at)) || (at != by_second_.begin() && shares(at - 1));
}

void ArchiveStream::route(Tweet&& post, std::vector<std::int64_t>&& chain) {
  bool hold =
      listed_.contains(post.id) ||
      std::any_of(chain.begin(), chain.end(), [&](std::int64_t id) { return id > post.id; });
  if (!hold && post.time) hold = mayTakeNote(post, post.time->time_since_epoch().count());
  if (!chain.empty()) {
    for (std::int64_t id : chain) listed_.insert(id);
    chains_.push_back(EditChain{post.id, std::move(chain)});
  }
  if (hold) {
    held_posts_.push_back(std::move(post));
  } else {
    sink_.post(std::move(post));
  }
}

std::optional<Failure> ArchiveStream::readNotesFiles() {
  std::size_t next = 0;
  auto changed = [&](std::size_t file) {
    return Failure{Failure::Kind::kSystem,
                   manifest_.notes_files[file] + ": changed while it was read"};
  };
  auto check = [&](Note&& note, std::size_t file) -> std::optional<Failure> {
    if (ahead_failed_ || next == notes_.size() || notes_files_[next] != file ||
        notes_[next].id != note.id || notes_[next].second != note.second ||
        notes_[next].text != note.text) {
      return changed(ahead_failed_.value_or(file));
    }
    ++next;
    return std::nullopt;
  };
  std::size_t file = 0;
  if (auto problem = readNotes(source_, parser_, manifest_.notes_files, max_file_bytes_, held_,
                               notes_room_, check, file)) {
    return problem;
  }
  if (ahead_failed_) return changed(*ahead_failed_);
  if (next != notes_.size()) return changed(notes_files_[next]);
  return std::nullopt;
}

void ArchiveStream::finish() {
  std::vector<std::int64_t> earlier =
      earlierVersions(chains_, [&](std::int64_t id) { return seen_.contains(id); });
  seen_ = {};
  std::erase_if(held_posts_, [&](const Tweet& post) {
    return std::binary_search(earlier.begin(), earlier.end(), post.id);
  });
  newestFirstOnce(held_posts_);
  placeNotes(held_posts_, notes_);
  for (Tweet& post : held_posts_) sink_.post(std::move(post));
  held_posts_ = {};
}

std::optional<Failure> streamFrom(const std::string& display, FileSource& source,
                                  std::uint64_t max_file_bytes, const ArchiveBudget& budget,
                                  ArchivePostSink& sink) {
  auto fail = [&](const Failure& inner) {
    return Failure{inner.kind, display + ": " + inner.message};
  };
  Result<Manifest> manifest = readManifest(source, max_file_bytes);
  if (!manifest) return fail(manifest.error());
  tellAccount(manifest->screen_name);
  sink.account(manifest->screen_name);
  ArchiveStream stream(source, *manifest, max_file_bytes, budget, sink);
  stream.readNotesAhead();
  if (auto problem = stream.readPostsFiles()) return fail(*problem);
  if (auto problem = stream.readNotesFiles()) return fail(*problem);
  stream.finish();
  return std::nullopt;
}

// The posts of an archive held, newest first: readArchive's result.
class Collector : public ArchivePostSink {
 public:
  void account(const std::string& screen_name) override { posts_.screen_name = screen_name; }
  void post(Tweet&& post) override { posts_.tweets.push_back(std::move(post)); }
  AccountPosts result() && {
    newestFirstOnce(posts_.tweets);
    return std::move(posts_);
  }

 private:
  AccountPosts posts_;
};

Result<AccountPosts> collected(std::optional<Failure> failure, Collector& collector) {
  if (failure) return std::unexpected(std::move(*failure));
  return std::move(collector).result();
}

}  // namespace

std::optional<Failure> streamArchive(const std::filesystem::path& path, ArchivePostSink& sink,
                                     std::uint64_t max_file_bytes, const ArchiveBudget& budget) {
  Result<std::unique_ptr<FileSource>> source = openArchive(path, budget.data_bytes);
  if (!source) return source.error();
  return streamFrom(path.string(), **source, max_file_bytes, budget, sink);
}

std::optional<Failure> streamArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                          ArchivePostSink& sink, const ArchiveBudget& budget) {
  return streamFrom(std::string(display), *memoryArchive(files, budget.data_bytes),
                    kMaxArchiveFileBytes, budget, sink);
}

Result<AccountPosts> readArchive(const std::filesystem::path& path, std::uint64_t max_file_bytes,
                                 const ArchiveBudget& budget) {
  Collector collector;
  return collected(streamArchive(path, collector, max_file_bytes, budget), collector);
}

Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                      const ArchiveBudget& budget) {
  Collector collector;
  return collected(streamArchiveFiles(display, files, collector, budget), collector);
}

}  // namespace flockscope
