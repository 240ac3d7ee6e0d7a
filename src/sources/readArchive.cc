#include "sources/readArchive.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sources/archiveArray.h"
#include "sources/archiveManifest.h"
#include "sources/archiveRecords.h"
#include "sources/archiveRules.h"

namespace flockscope {
namespace {

// Calls `each` with every element of the data file `name` of `source`; a
// failure names the file. `each` may stop the file with a failure of its
// own, kept in `stop`.
std::optional<Failure> readElements(FileSource& source, simdjson::dom::parser& parser,
                                    const std::string& name, std::uint64_t limit,
                                    const EachElement& each, std::optional<Failure>& stop) {
  Result<FileBytes> bytes = source.read(name, limit);
  if (!bytes) return bytes.failure();
  if (auto reason = forEachElement(parser, *bytes, each)) {
    if (stop) return stop;
    return Failure{Failure::Kind::kDecode, name + ": " + *reason};
  }
  return std::nullopt;
}

// What the posts and notes kept from an archive hold, against its budget.
class Held {
 public:
  explicit Held(std::uint64_t budget) : left_(budget), budget_(budget) {}
  // Counts a record of `bytes` of text more: false when it passes the budget.
  bool take(std::uint64_t bytes) {
    bytes += kPostRecordBytes;
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  Failure refusal(const std::string& name) const { return overBudget(name, "posts", budget_); }

 private:
  std::uint64_t left_;
  std::uint64_t budget_;
};

Result<AccountPosts> readFrom(const std::string& display, FileSource& source,
                              std::uint64_t max_file_bytes, const ArchiveBudget& budget) {
  auto fail = [&](const Failure& inner) {
    return Failure{inner.kind, display + ": " + inner.message};
  };
  Result<Manifest> manifest = readManifest(source, max_file_bytes);
  if (!manifest) return fail(manifest.failure());

  simdjson::dom::parser parser;
  Held held(budget.posts_bytes);
  std::optional<Failure> stop;
  std::vector<Tweet> posts;
  std::vector<EditChain> chains;
  // Of the posts with one id, the first read is kept: the others are dropped
  // as they are read.
  std::unordered_set<std::int64_t> seen;
  std::size_t expected =
      std::min<std::uint64_t>(manifest->listed_posts, budget.posts_bytes / kPostRecordBytes);
  posts.reserve(expected);
  seen.reserve(expected);
  for (const std::string& name : manifest->posts_files) {
    auto problem = readElements(
        source, parser, name, max_file_bytes,
        [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
          Tweet post;
          std::vector<std::int64_t> chain;
          if (auto reason = readPost(value, post, chain)) return reason;
          if (seen.contains(post.id)) return std::nullopt;
          if (!held.take(post.text.size() + post.source.size() + post.created_at.size() +
                         chain.size() * sizeof(std::int64_t))) {
            stop = held.refusal(name);
            return "";
          }
          seen.insert(post.id);
          if (!chain.empty()) chains.push_back(EditChain{post.id, std::move(chain)});
          posts.push_back(std::move(post));
          return std::nullopt;
        },
        stop);
    if (problem) return fail(*problem);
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
          if (!held.take(note->text.size())) {
            stop = held.refusal(name);
            return "";
          }
          notes.push_back(std::move(*note));
          return std::nullopt;
        },
        stop);
    if (problem) return fail(*problem);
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
  if (!source) return source.failure();
  return readFrom(path.string(), **source, max_file_bytes, budget);
}

Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                      const ArchiveBudget& budget) {
  return readFrom(std::string(display), *memoryArchive(files, budget.data_bytes),
                  kMaxArchiveFileBytes, budget);
}

}  // namespace flockscope
