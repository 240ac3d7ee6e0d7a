#include "analysis/linkDomains.h"

#include <algorithm>

#include "base/ascii.h"

namespace flockscope {

std::string linkDomain(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority.substr(0, authority.find(':'));
  std::string domain = lowerAscii(host);
  if (domain.starts_with("www.")) domain.erase(0, 4);
  return domain;
}

void DomainCounter::add(const Tweet& tweet) {
  if (tweet.kind == PostKind::kRetweet || tweet.links.empty()) return;
  in_post_.clear();
  for (const std::string& link : tweet.links) {
    std::string domain = linkDomain(link);
    if (domain.empty() || std::find(in_post_.begin(), in_post_.end(), domain) != in_post_.end()) {
      continue;
    }
    addOccurrence(domains_, domain);
    in_post_.push_back(std::move(domain));
  }
}

std::vector<DomainCount> DomainCounter::finish() const {
  std::vector<DomainCount> listed;
  for (const CountRow& row : rowsAbove(domains_, 0)) {
    if (listed.size() == kListedDomains) break;
    listed.push_back({std::string(row.key), row.count});
  }
  return listed;
}

}  // namespace flockscope
