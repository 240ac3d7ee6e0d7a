// Reading of a downloaded account archive: the posts of its owner, as the
// records the report counts.
#ifndef FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_
#define FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
// archive (but see streamArchive, whose posts these are, collected). A long post's note replaces
// the cut text of the post created in the same second whose text (entities decoded, leading
// @mentions dropped) shares the longest beginning with the note, at least 20 characters and more
// than any other post of that second; its text is the note's with &, < and > escaped. A note
// without such a post is left out. An id listed twice counts once (the first read), dropped as it
// is read; the records are newest first by id. The archive is read within `budget` (see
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

// What streamArchive hands the archive's account and posts to.
class ArchivePostSink {
 public:
  virtual ~ArchivePostSink() = default;
  // The archive's owner, as its manifest spells the screen name; given
  // before any post.
  virtual void account(const std::string& screen_name) = 0;
  // A post of the archive, as readArchive gives it (each id once, an edit
  // chain as its newest version, a note placed); the posts in no
  // particular order.
  virtual void post(Tweet&& post) = 0;
};

// readArchive without holding the posts: each goes to `sink` as soon as the
// archive's rules allow, in file order, and only these wait to the end of
// the read: a post whose edit chain lists a higher id than its own, or that
// a chain read before it lists (it goes on if no higher version of the chain
// was read), and a post created in a second that a long post's note was (the
// notes files, listed with the posts', are read first for their seconds and
// read again in their turn). Besides those, only the ids are held, to drop
// the copies (about 16 bytes a post). The budget counts what readArchive
// would keep, and the read fails as readArchive's does, at the same point;
// what went to `sink` before a failure is not the archive's (drop it). A
// version read before any chain that lists it, its own listing no higher
// one, goes on as a post of its own. A folder's notes file that reads
// otherwise the second time fails, kSystem "<name>: changed while it was
// read".
std::optional<Failure> streamArchive(const std::filesystem::path& path, ArchivePostSink& sink,
                                     std::uint64_t max_file_bytes = kMaxArchiveFileBytes,
                                     const ArchiveBudget& budget = {});

// streamArchive over `files`, as readArchiveFiles reads them.
std::optional<Failure> streamArchiveFiles(std::string_view display, const ArchiveFiles& files,
                                          ArchivePostSink& sink, const ArchiveBudget& budget = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_READ_ARCHIVE_H_
