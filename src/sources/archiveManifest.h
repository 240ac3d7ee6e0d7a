// The manifest of an account archive, data/manifest.js
// (`window.__THAR_CONFIG = {…}`): the archive owner's screen name and the
// data files to read, every name checked before any file is read.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_MANIFEST_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_MANIFEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "sources/archiveFiles.h"

namespace flockscope {

inline constexpr std::string_view kManifestName = "data/manifest.js";

struct Manifest {
  std::string screen_name;               // userInfo.userName
  std::vector<std::string> posts_files;  // of dataTypes.tweets and dataTypes.tweet, each once
  std::vector<std::string> notes_files;  // of dataTypes.noteTweet, each once
  std::size_t listed_posts = 0;          // the sum of the posts files' counts
};

// The manifest of the archive `source` holds, read within `limit` and
// kMaxManifestBytes, each name listed twice kept once. Failure
// messages name the file concerned, never the archive: kSystem "no
// data/manifest.js" and "<name>: refused, it leads out of the archive" (see
// leavesArchive), kDecode "data/manifest.js: <reason>" when it is not the
// `window.<name> = ` form, not valid JSON or not of the manifest's shape;
// and the failures of reading the file.
Result<Manifest> readManifest(FileSource& source, std::uint64_t limit);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_MANIFEST_H_
