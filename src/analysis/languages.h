// The languages of an account's posts, as the source codes them.
#ifndef FLOCKSCOPE_ANALYSIS_LANGUAGES_H_
#define FLOCKSCOPE_ANALYSIS_LANGUAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

struct LanguageCount {
  std::string lang;
  std::int64_t count = 0;

  bool operator==(const LanguageCount&) const = default;
};

// What a language code means to a reader: the service's own codes in words
// ("qme": "media only", "und": "undetermined"), other codes by their English
// name ("ja": "Japanese"); a code without a name is given back as it is.
std::string languageName(std::string_view lang);

// The language codes of posts counted one at a time.
class LanguageCounter {
 public:
  // Counts `tweet` under its language code, if it has one.
  void add(const Tweet& tweet);
  // Every code with its posts, the most counted first, codes of one count
  // in byte order; posts without a code are not counted.
  std::vector<LanguageCount> finish() const;

 private:
  // An account writes in few languages: a short list searched from the
  // last one found beats a hash table.
  std::vector<LanguageCount> languages_;
  std::size_t last_ = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_LANGUAGES_H_
