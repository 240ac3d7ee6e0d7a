// The accounts an account talks to: whom it replies to, whom it mentions and
// whose posts it reposts. Names are grouped without regard to ASCII case and
// shown as the newest post writes them; the account itself is left out.
#ifndef FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_
#define FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
};

// The lists of `tweets` (newest first) of the account `self`: each the most
// counted first, names of one count by their lower-case form.
AccountCounts analyzeAccounts(const std::vector<Tweet>& tweets, std::string_view self);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_ACCOUNT_COUNTS_H_
