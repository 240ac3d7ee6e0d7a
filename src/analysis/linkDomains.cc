/*
 * Reduces each link to its host by cutting the string, then counts how many posts link to each
 * host. Reposts are skipped, and a host that appears several times in one post counts once.
 */
#include "analysis/linkDomains.h"

#include <algorithm>

#include "base/countTable.h"

namespace flockscope {

std::string linkDomain(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path, query and fragment go first, because a later "@" or ":" in them would otherwise be
  // taken for the end of the user part or the start of the port.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority.substr(0, authority.find(':'));
  std::string domain(host);
  for (char& c : domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return domain;
}

std::vector<DomainCount> analyzeDomains(const std::vector<Tweet>& tweets) {
  CountTable domains;
  std::vector<std::string> in_post;
  for (const Tweet& tweet : tweets) {
    if (tweet.kind == PostKind::kRetweet || tweet.links.empty()) continue;
    in_post.clear();
    for (const std::string& link : tweet.links) {
      std::string domain = linkDomain(link);
      // `in_post` holds the hosts already counted for this post and is cleared for the next one.
      if (domain.empty() || std::find(in_post.begin(), in_post.end(), domain) != in_post.end()) {
        continue;
      }
      addOccurrence(domains, domain);
      in_post.push_back(std::move(domain));
    }
  }
  std::vector<DomainCount> listed;
  for (const CountRow& row : rowsAbove(domains, 0)) {
    if (listed.size() == kListedDomains) break;
    listed.push_back({std::string(row.key), row.count});
  }
  return listed;
}

}  // namespace flockscope
