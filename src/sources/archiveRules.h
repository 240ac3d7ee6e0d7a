// The archive's rules over the records read from it, as pure functions: the
// posts newest first with each id once, an edit chain counted as its newest
// version, and a long post's whole text placed on the post it belongs to.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_RULES_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_RULES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tweet.h"
#include "sources/archiveRecords.h"

namespace flockscope {

// Sorts `posts` newest first by id and keeps, of the posts with one id, the
// first in `posts`.
void newestFirstOnce(std::vector<Tweet>& posts);

// Drops from `posts` (newest first, each id once) every version of an edit
// chain but the one with the highest id that `posts` holds.
void dropEarlierVersions(std::vector<Tweet>& posts, const std::vector<EditChain>& chains);

// The ids of `chains` that dropEarlierVersions drops when the archive's
// posts are those `in_archive` says it holds: every version of a chain but
// the one of the highest id held. Sorted, each once.
std::vector<std::int64_t> earlierVersions(const std::vector<EditChain>& chains,
                                          const std::function<bool(std::int64_t)>& in_archive);

// The characters a post and a note must begin with alike for the note to
// be placed on the post.
inline constexpr std::size_t kNoteShared = 20;

// Replaces the cut text of the post each note belongs to with the note's,
// &, < and > escaped: the post created in the note's second whose text
// (comparableText) shares the longest beginning with the note, at least 20
// characters and more than any other post of that second. Of the notes so
// placed on one post, the one sharing most (the first of those alike) wins;
// a note without such a post is left out.
void placeNotes(std::vector<Tweet>& posts, const std::vector<Note>& notes);

// The text of a post as a note's beginning would read: the entities the
// service writes decoded, the @mentions it puts first dropped.
std::string comparableText(std::string_view text);

// The characters (UTF-8 code points) that `a` and `b` begin with alike.
std::size_t sharedBeginning(std::string_view a, std::string_view b);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_RULES_H_
