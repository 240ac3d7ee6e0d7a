#include "analysis/languages.h"

#include <algorithm>

namespace flockscope {

std::vector<LanguageCount> analyzeLanguages(const std::vector<Tweet>& tweets) {
  // An account writes in few languages: a short list searched from the
  // last one found beats a hash table.
  std::vector<LanguageCount> languages;
  std::size_t last = 0;
  for (const Tweet& tweet : tweets) {
    if (tweet.lang.empty()) continue;
    if (last < languages.size() && languages[last].lang == tweet.lang) {
      ++languages[last].count;
      continue;
    }
    auto it = std::find_if(languages.begin(), languages.end(),
                           [&](const LanguageCount& entry) { return entry.lang == tweet.lang; });
    if (it == languages.end()) {
      languages.push_back({tweet.lang, 1});
      last = languages.size() - 1;
    } else {
      ++it->count;
      last = static_cast<std::size_t>(it - languages.begin());
    }
  }
  std::sort(languages.begin(), languages.end(), [](const LanguageCount& a, const LanguageCount& b) {
    return a.count != b.count ? a.count > b.count : a.lang < b.lang;
  });
  return languages;
}

}  // namespace flockscope
