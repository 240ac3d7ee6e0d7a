// Reading of saved statuses: a JSON Lines file of user-timeline statuses, as
// twarc and similar tools write them, grouped by account.
#ifndef FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_
#define FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "sources/accountPosts.h"

namespace flockscope {

struct SavedTimelines {
  // The accounts in the order their first status appears, each named as its
  // first status spells it; the same name in other letter case is the same
  // account.
  std::vector<AccountPosts> accounts;
  // One kDecode failure for each line that could not be read, in line order:
  // "<name>: line N: <reason>".
  std::vector<Failure> failures;

  // The account named `screen_name` in any letter case; nullptr when the
  // file holds none.
  const AccountPosts* find(std::string_view screen_name) const;
};

// The longest line a file of saved statuses may hold, its line end not
// counted. Real statuses take under 100 KiB.
inline constexpr std::size_t kMaxSavedLineBytes = std::size_t{16} << 20;

// Reads `in` to its end. Each line that is not blank holds one v1.1 status
// object: its author is user.screen_name, its id is id_str or else id (an
// integer in int64 range above 0), its text full_text where that is a string,
// else text; created_at and source are taken as they are (missing or null:
// empty; a status whose source is empty names no client). An escape of a
// UTF-16 surrogate that is not half of a pair (\ud800 alone) in a string
// reads as U+FFFD. A line that is not a JSON object, lacks the author or the
// id, or has a member of the wrong type is left out and reported; the other lines
// still count. Lines are numbered from 1, blank ones included; a UTF-8
// byte-order mark before the first is passed over. A line longer than
// `max_line_bytes` is refused ("longer than 16 MiB") without being held: it
// is read in pieces of at most 64 KiB up to its line end, so that reading it
// costs no more than a short one. A line within the limit is held whole and
// parsed: it costs at most about 15 times its length while it is read (the
// parser's tape of 8 bytes, and its index of 4 bytes, for every byte of a
// line of structural characters). `name` is the file's name as the failures
// show it.
SavedTimelines readSavedTimeline(std::istream& in, std::string_view name,
                                 std::size_t max_line_bytes = kMaxSavedLineBytes);

// What streamSavedTimeline hands the accounts and posts it reads to.
class SavedStatusSink {
 public:
  virtual ~SavedStatusSink() = default;
  // The account numbered `index` (from 0, in the order its first status
  // appears), named as that status spells it; given before its posts.
  virtual void account(std::size_t index, const std::string& screen_name) = 0;
  // A post of the account `index`: each id of an account once, its copies
  // merged (mergeCopy) in line order; the posts in no particular order.
  virtual void post(std::size_t index, Tweet&& post) = 0;
};

// readSavedTimeline without holding the posts: the accounts and posts go to
// `sink` as they are read, the line failures are given back. A stream that
// can be read again from where it stands (seekg) is read twice: first for
// the ids and accounts alone (8 bytes a status), then each post whose id
// its account has once goes on as it is read and only the copies of the
// others are held, until the last copy; another stream is read once, every
// post held to its end.
// A stream that goes bad is left as it is, what was read of it given. A
// stream read twice whose statuses changed between the readings (another
// id, another order) fails, kSystem "<name>: changed while it was read":
// what went to `sink` may then count a post twice.
Result<std::vector<Failure>> streamSavedTimeline(std::istream& in, std::string_view name,
                                                 SavedStatusSink& sink,
                                                 std::size_t max_line_bytes = kMaxSavedLineBytes);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_
