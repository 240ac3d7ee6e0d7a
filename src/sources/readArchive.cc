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
// failure names the file.
std::optional<Failure> readElements(FileSource& source, simdjson::dom::parser& parser,
                                    const std::string& name, const EachElement& each) {
  Result<FileBytes> bytes = source.read(name);
  if (!bytes) return bytes.failure();
  if (auto reason = forEachElement(parser, *bytes, each)) {
    return Failure{Failure::Kind::kDecode, name + ": " + *reason};
  }
  return std::nullopt;
}

Result<AccountPosts> readFrom(const std::string& display, FileSource& source) {
  auto fail = [&](const Failure& inner) {
    return Failure{inner.kind, display + ": " + inner.message};
  };
  simdjson::dom::parser parser;
  Result<Manifest> manifest = readManifest(source, parser);
  if (!manifest) return fail(manifest.failure());

  std::vector<Tweet> posts;
  std::vector<EditChain> chains;
  posts.reserve(std::min<std::size_t>(manifest->listed_posts, std::size_t{1} << 22));
  for (const std::string& name : manifest->posts_files) {
    auto problem =
        readElements(source, parser, name,
                     [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
                       Tweet post;
                       std::vector<std::int64_t> chain;
                       if (auto reason = readPost(value, post, chain)) return reason;
                       if (!chain.empty()) chains.push_back(EditChain{post.id, std::move(chain)});
                       posts.push_back(std::move(post));
                       return std::nullopt;
                     });
    if (problem) return fail(*problem);
  }
  std::vector<Note> notes;
  for (const std::string& name : manifest->notes_files) {
    std::unordered_set<std::int64_t> seen;  // a note listed twice in a file is kept once
    auto problem = readElements(
        source, parser, name,
        [&](simdjson::dom::element value, std::size_t index) -> std::optional<std::string> {
          std::optional<Note> note;
          if (auto reason = readNote(value, index, note)) return reason;
          if (note && seen.insert(note->id).second) notes.push_back(std::move(*note));
          return std::nullopt;
        });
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

Result<AccountPosts> readArchive(const std::filesystem::path& path, std::uint64_t max_file_bytes) {
  Result<std::unique_ptr<FileSource>> source = openArchive(path, max_file_bytes);
  if (!source) return source.failure();
  return readFrom(path.string(), **source);
}

Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files) {
  return readFrom(std::string(display), *memoryArchive(files));
}

}  // namespace flockscope
