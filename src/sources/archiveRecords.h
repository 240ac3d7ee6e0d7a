// The records of an archive's data files: a post read from one element of a
// posts file (with the edit chain it lists), a long post's note read from one
// element of note-tweet.js, and the archive's reading of the times of posts.
#ifndef FLOCKSCOPE_SOURCES_ARCHIVE_RECORDS_H_
#define FLOCKSCOPE_SOURCES_ARCHIVE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/tweet.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace flockscope {

// The ids of an edit chain, as one of its posts lists them.
struct EditChain {
  std::int64_t post;
  std::vector<std::int64_t> versions;
};

// A long post's whole text, to be placed on the post it belongs to.
struct Note {
  std::optional<std::int64_t> id;  // noteTweetId; none when it has none, or no decimal one
  std::int64_t second = 0;         // createdAt, in seconds since the epoch
  std::string text;
};

// Reads the element {"tweet": {…}} of a posts file into `post` and the ids
// of the edit chain its edit_info lists (when more than one) into `chain`,
// both empty before: id_str (or id), created_at, full_text (or text), source
// and the record's other members by status_rules::kArchive. Nothing, or the
// reason the element is refused.
std::optional<std::string> readPost(simdjson::dom::element value, Tweet& post,
                                    std::vector<std::int64_t>& chain);

// Reads the element {"noteTweet": {…}} of note-tweet.js into `note`: left
// empty when it has no createdAt time or no core.text, nothing to place.
// Nothing, or the reason the element is refused.
std::optional<std::string> readNote(simdjson::dom::element value, std::optional<Note>& note);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ARCHIVE_RECORDS_H_
