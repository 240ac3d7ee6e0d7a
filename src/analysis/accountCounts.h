// The accounts an account talks to: whom it replies to, whom it mentions and
// whose posts it reposts. Names are grouped without regard to ASCII case and
// shown as the newest post (the highest id) writes them; the account itself
// is left out. The posts may be counted in any order.
#ifndef FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_
#define FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

// Each list holds at most this many accounts.
inline constexpr std::size_t kListedAccounts = 20;

struct NameCount {
  std::string screen_name;
  std::int64_t count = 0;

  bool operator==(const NameCount&) const = default;
};

struct AccountCounts {
  std::vector<NameCount> replied_to;  // replies by the account they answer
  std::vector<NameCount> mentioned;   // posts that are not reposts, once per post and name
  std::vector<NameCount> reposted;    // reposts by the account whose post they pass on

  bool operator==(const AccountCounts&) const = default;
};

// Counts by the ASCII lower-case form of a name, keeping the spelling of the
// highest post id it was seen in (of one id, the first seen); the account's
// own name is not counted.
class NameTally {
 public:
  // A tally that leaves out `self`, whatever its ASCII case.
  explicit NameTally(std::string_view self);
  // One more of `name`, seen in the post `id`; an empty name is not counted.
  void add(std::string_view name, std::int64_t id);
  // At most kListedAccounts names, the most counted first, names of one
  // count by their lower-case form.
  std::vector<NameCount> top() const;
  // What the tally holds in memory, roughly.
  std::size_t heldBytes() const { return tableBytes(names_); }

 private:
  struct Entry {
    std::string shown;
    std::int64_t count;
    std::int64_t id;  // the highest post id seen, whose spelling is shown
  };
  std::string self_;
  std::string key_;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> names_;
};

// The lists of the account `self`, its posts counted one at a time in any
// order, each name shown as its newest post (by id) writes it.
class AccountCounter {
 public:
  explicit AccountCounter(std::string_view self)
      : replied_to_(self), mentioned_(self), reposted_(self) {}
  // Counts the names `tweet` replies to, mentions or reposts.
  void add(const Tweet& tweet);
  // The three lists of the posts added.
  AccountCounts finish() const;
  // What the lists' tallies hold in memory, roughly.
  std::size_t heldBytes() const {
    return replied_to_.heldBytes() + mentioned_.heldBytes() + reposted_.heldBytes();
  }

 private:
  NameTally replied_to_, mentioned_, reposted_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_
