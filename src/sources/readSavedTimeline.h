// Reading of saved statuses: a JSON Lines file of user-timeline statuses, as
// twarc and similar tools write them, grouped by account.
#ifndef FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_
#define FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_

#include <istream>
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

// Reads `in` to its end. Each line that is not blank holds one v1.1 status
// object: its author is user.screen_name, its id is id_str or else id (an
// integer in int64 range), its text full_text where that is a string, else
// text; created_at and source are taken as they are (missing or null: empty).
// A line that is not a JSON object, lacks the author or the id, or has a
// member of the wrong type is left out and reported; the other lines still
// count. Lines are numbered from 1, blank ones included, and may be of any
// length. `name` is the file's name as the failures show it.
SavedTimelines readSavedTimeline(std::istream& in, std::string_view name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_READ_SAVED_TIMELINE_H_
