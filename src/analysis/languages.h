// The languages of an account's posts, as the source codes them.
#ifndef FLOCKSCOPE_ANALYSIS_LANGUAGES_H_
#define FLOCKSCOPE_ANALYSIS_LANGUAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

struct LanguageCount {
  std::string lang;
  std::int64_t count = 0;

  bool operator==(const LanguageCount&) const = default;
};

// Every language code of `tweets` with its posts, the most counted first,
// codes of one count in byte order; posts without a code are not counted.
std::vector<LanguageCount> analyzeLanguages(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_LANGUAGES_H_
