/*
 * Filters the finished word table instead of cutting the tweets' texts again, so a hashtag keeps
 * its word's count unchanged.
 */
#include "analyzeHashtags.h"

namespace flockscope {

CountTable analyzeHashtags(const std::vector<Tweet>& /*tweets*/, const CountTable& words) {
  return hashtagsOf(words);
}

CountTable hashtagsOf(const CountTable& words) {
  CountTable hashtags;
  for (const auto& [word, count] : words) {
    if (word.find('#') != std::string::npos) hashtags.emplace(word, count);
  }
  return hashtags;
}

}  // namespace flockscope
