// Reading of a downloaded account archive: the posts of its owner, as the
// records the report counts.
#ifndef FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_
#define FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "sources/accountPosts.h"
#include "sources/archiveFiles.h"

namespace flockscope {

// The posts of the archive at `path`: the downloaded .zip (entries under
// data/ at its root) or the folder that holds data/manifest.js.
//
// data/manifest.js (`window.__THAR_CONFIG = {…}`) is the index: the screen
// name is userInfo.userName, the posts are read from the files that
// dataTypes.tweets.files and dataTypes.tweet.files list, the long posts from
// those of dataTypes.noteTweet.files; no other file is read. Each record has
// the post's id_str, created_at, full_text (HTML escaping kept) and source.
// An edited post counts once, as the version with the highest id in the
// archive. A long post's note replaces the cut text of the post created in
// the same second whose text (entities decoded, leading @mentions dropped)
// shares the longest beginning with the note, at least 20 characters and
// more than any other post of that second; its text is the note's with &, <
// and > escaped. A note without such a post is left out. An id listed twice
// counts once (the first read), dropped as it is read; the records are
// newest first by id. The archive is read within `budget` (see
// ArchiveBudget): past it, it is refused.
//
// Failures (messages "<path as given>: <reason>", with the file inside the
// archive named where one is concerned): kSystem when the operating system
// refuses (a file of the folder cut short while it is read among them),
// when `path` is neither a zip archive nor a folder, when a file of the
// folder is not a regular file ("not a regular file": a FIFO is never
// waited for), when
// data/manifest.js or a listed file is missing, or when a listed name leads
// out of the archive (absolute, "..", a symbolic link out of the folder;
// such a file is never opened); kLimit when a zip entry declares or inflates
// past `max_file_bytes` (or past the size it declares; a folder's posts or
// notes file is held only to the budget), when the manifest passes
// kMaxManifestBytes or `max_file_bytes`, or the
// archive's files or posts past the budget ("refused, the archive's files
// come to more than N MiB in all", "… posts …"), found before that memory
// is used; kDecode when a file is not the `window.<name> = `
// form, not valid JSON ("not valid JSON at byte N (reason)", N counted from
// the file's first byte) or not of the expected shape.
Result<AccountPosts> readArchive(const std::filesystem::path& path,
                                 std::uint64_t max_file_bytes = kMaxArchiveFileBytes,
                                 const ArchiveBudget& budget = {});

// readArchive over `files`, the failures prefixed with `display` instead of a
// path; a name the map lacks is a missing file.
Result<AccountPosts> readArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                      const ArchiveBudget& budget = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_
