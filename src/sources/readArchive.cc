#include "sources/readArchive.h"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/readProgress.h"
#include "records/jsonReading.h"
#include "sources/archiveArray.h"
#include "sources/archiveManifest.h"
#include "sources/archiveRecords.h"
#include "sources/archiveRules.h"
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

// What the posts and notes kept from an archive hold, against its budget:
// what each holds, and the vectors that hold them, the old and the new
// storage together while one grows (the posts read ahead of them on the
// pool's threads held in it too, see SharedBudget).
class Held {
 public:
  explicit Held(SharedBudget& budget) : budget_(budget) {}
  // Counts `bytes` more: false when they pass the budget.
  bool take(std::uint64_t bytes) { return budget_.keep(bytes); }
  // Makes room in `kept` for one more (or `count` more, at most): false
  // when it passes the budget.
  template <class T>
  bool room(std::vector<T>& kept, std::size_t count = 0) {
    if (kept.size() < kept.capacity()) return true;
    std::size_t grown = count ? count : std::max<std::size_t>(kept.capacity() / 2 * 3, 1024);
    std::uint64_t old_bytes = kept.capacity() * sizeof(T), new_bytes = grown * sizeof(T);
    if (!take(new_bytes)) return false;  // while they are moved, both are held
    kept.reserve(grown);
    budget_.unkeep(old_bytes);
    return true;
  }
  Failure refusal(const std::string& name) const {
    return overBudget(name, "posts", budget_.limit());
  }

 private:
  SharedBudget& budget_;
};

Result<AccountPosts> readFrom(const std::string& display, FileSource& source,
                              std::uint64_t max_file_bytes, const ArchiveBudget& budget) {
  auto fail = [&](const Failure& inner) {
    return Failure{inner.kind, display + ": " + inner.message};
  };
  Result<Manifest> manifest = readManifest(source, max_file_bytes);
  if (!manifest) return std::unexpected(fail(manifest.error()));
  tellAccount(manifest->screen_name);

  simdjson::dom::parser parser;
  SharedBudget shared(budget.posts_bytes);
  Held held(shared);
  ParsePool pool(poolThreads(coresAvailable()));
  std::optional<Failure> stop;
  std::vector<Tweet> posts;
  std::vector<EditChain> chains;
  // Of the posts with one id, the first read is kept: the others are dropped
  // as they are read.
  std::unordered_set<std::int64_t> seen;
  // Room for the posts the manifest counts, within half the budget.
  std::size_t expected =
      std::min<std::uint64_t>(manifest->listed_posts, budget.posts_bytes / 2 / sizeof(Tweet));
  if (expected > 0 && held.room(posts, expected)) seen.reserve(expected);
  for (const std::string& name : manifest->posts_files) {
    // Each post read on the pool is held against the budget until it is
    // taken here, in file order.
    PostSteps steps{
        .bytes = [](const PostRead& read) { return keptBytes(read.post); },
        .take = [&](PostRead& read) -> std::optional<std::string> {
          Tweet& post = read.post;
          std::vector<std::int64_t>& chain = read.chain;
          if (seen.contains(post.id)) return std::nullopt;
          if (!held.room(posts) || !held.take(read.bytes) ||
              (!chain.empty() &&
               (!held.room(chains) || !held.take(chain.capacity() * sizeof(std::int64_t))))) {
            stop = held.refusal(name);
            return "";
          }
          seen.insert(post.id);
          if (!chain.empty()) chains.push_back(EditChain{post.id, std::move(chain)});
          posts.push_back(std::move(post));
          return std::nullopt;
        }};
    auto problem = readPosts(source, pool, parser, shared, name, max_file_bytes, steps, stop);
    if (problem) return std::unexpected(fail(*problem));
  }
  seen = {};
  std::vector<Note> notes;
  for (const std::string& name : manifest->notes_files) {
    // A note listed twice in a file is kept once; one without an id is a
    // note of its own.
    std::unordered_set<std::int64_t> seen_notes;
    auto problem = readElements(
        source, parser, name, max_file_bytes,
        [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
          std::optional<Note> note;
          if (auto reason = readNote(value, note)) return reason;
          if (!note || (note->id && !seen_notes.insert(*note->id).second)) return std::nullopt;
          if (!held.room(notes) || !held.take(heapBytes(note->text) + kSeenBytes)) {
            stop = held.refusal(name);
            return "";
          }
          notes.push_back(std::move(*note));
          return std::nullopt;
        },
        stop);
    if (problem) return std::unexpected(fail(*problem));
  }

  newestFirstOnce(posts);
  dropEarlierVersions(posts, chains);
  placeNotes(posts, notes);
  AccountPosts result;
  result.screen_name = std::move(manifest->screen_name);
  result.tweets = std::move(posts);
  return result;
}

}  // namespace

Result<AccountPosts> readArchive(const std::filesystem::path& path, std::uint64_t max_file_bytes,
                                 const ArchiveBudget& budget) {
  Result<std::unique_ptr<FileSource>> source = openArchive(path, budget.data_bytes);
  if (!source) return std::unexpected(source.error());
  return readFrom(path.string(), **source, max_file_bytes, budget);
}

Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                      const ArchiveBudget& budget) {
  return readFrom(std::string(display), *memoryArchive(files, budget.data_bytes),
                  kMaxArchiveFileBytes, budget);
}

}  // namespace flockscope
