#include "analysis/languages.h"

#include <algorithm>

namespace flockscope {

void LanguageCounter::add(const Tweet& tweet) {
  if (tweet.lang.empty()) return;
  if (last_ < languages_.size() && languages_[last_].lang == tweet.lang) {
    ++languages_[last_].count;
    return;
  }
  auto it = std::find_if(languages_.begin(), languages_.end(),
                         [&](const LanguageCount& entry) { return entry.lang == tweet.lang; });
  if (it == languages_.end()) {
    languages_.push_back({tweet.lang, 1});
    last_ = languages_.size() - 1;
  } else {
    ++it->count;
    last_ = static_cast<std::size_t>(it - languages_.begin());
  }
}

std::vector<LanguageCount> LanguageCounter::finish() const {
  std::vector<LanguageCount> languages = languages_;
  std::sort(languages.begin(), languages.end(), [](const LanguageCount& a, const LanguageCount& b) {
    return a.count != b.count ? a.count > b.count : a.lang < b.lang;
  });
  return languages;
}

}  // namespace flockscope
