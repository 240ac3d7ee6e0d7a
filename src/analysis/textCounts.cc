#include "analysis/textCounts.h"

#include <utility>

#include "analyzeHashtags.h"
#include "analyzeWords.h"

namespace flockscope {

void TextCounter::add(const Tweet& tweet) {
  if (content_words_) {
    addWithContentWords(tweet);
  } else {
    mapWords(tweet.text, words_);
  }
}

void TextCounter::addWithContentWords(const Tweet& tweet) {
  const bool repost = tweet.kind == PostKind::kRetweet;
  if (!repost) tally_.startPost(tweet.lang);
  forEachPiece(tweet.text, [&](std::string_view piece) {
    auto counted = words_.find(piece);
    if (counted == words_.end()) {
      // A piece seen once is cut once and not kept: most distinct pieces
      // (hashtags, mentions, links) occur once.
      words_.emplace(piece, 1);
      if (repost) return;
      cut_.clear();
      addWordsOfPiece(piece, cut_);
      for (std::string& word : cut_) tally_.add(tally_.idOf(std::move(word)));
      return;
    }
    ++counted->second;
    auto known = cuts_.find(piece);
    if (known == cuts_.end()) {
      cut_.clear();
      addWordsOfPiece(piece, cut_);
      Cut cut{static_cast<std::uint32_t>(words_of_pieces_.size()),
              static_cast<std::uint32_t>(cut_.size())};
      for (std::string& word : cut_) words_of_pieces_.push_back(tally_.idOf(std::move(word)));
      known = cuts_.emplace(counted->first, cut).first;
    }
    if (repost) return;
    const Cut& cut = known->second;
    for (std::uint32_t i = 0; i < cut.count; ++i) tally_.add(words_of_pieces_[cut.begin + i]);
  });
}

TextCounts TextCounter::finish() && {
  TextCounts counts;
  if (content_words_) counts.content_words = tally_.listed();
  // What only the content words needed is let go before the hashtags are
  // copied.
  cuts_ = {};
  words_of_pieces_ = {};
  tally_ = {};
  counts.words = std::move(words_);
  counts.hashtags = hashtagsOf(counts.words);
  return counts;
}

}  // namespace flockscope
