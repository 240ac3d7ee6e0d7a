// The hashtag table: the words that contain "#".
#ifndef FLOCKSCOPE_ANALYZE_HASHTAGS_H_
#define FLOCKSCOPE_ANALYZE_HASHTAGS_H_

#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

// The entries of `words` whose key contains "#" anywhere, with their counts,
// added in the order of `words`.
CountTable hashtagsOf(const CountTable& words);

// hashtagsOf(words); `tweets` is not read.
CountTable analyzeHashtags(const std::vector<Tweet>& tweets, const CountTable& words);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_HASHTAGS_H_
