// The sites an account links to: the host of each link, counted once per
// post over the posts that are not reposts.
#ifndef FLOCKSCOPE_ANALYSIS_LINK_DOMAINS_H_
#define FLOCKSCOPE_ANALYSIS_LINK_DOMAINS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

inline constexpr std::size_t kListedDomains = 20;

struct DomainCount {
  std::string domain;
  std::int64_t count = 0;

  bool operator==(const DomainCount&) const = default;
};

// The host a browser opens for an "http:" or "https:" URL (a backslash ends
// the authority, IPv6 kept in brackets, percent-decoded, mapped by UTS #46 and
// shown in Unicode, one trailing dot dropped); of another "scheme://" URL the
// part before the port in ASCII lower case; a leading "www." dropped. Empty
// when there is no host or a browser would refuse it.
std::string linkDomain(std::string_view url);

// The domains of posts counted one at a time.
class DomainCounter {
 public:
  // Counts each domain of `tweet`'s links once, unless it is a repost.
  void add(const Tweet& tweet);
  // At most kListedDomains domains of the links, the most counted first,
  // domains of one count in byte order.
  std::vector<DomainCount> finish() const;
  // What the counts hold in memory, roughly.
  std::size_t heldBytes() const { return tableBytes(domains_); }

 private:
  CountTable domains_;
  std::vector<std::string> in_post_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_LINK_DOMAINS_H_
