// The words an account writes about: the words of its posts that are not
// reposts once mentions, hashtags, links, words without a letter, words of
// one character and the stop words of each post's language are left out.
#ifndef FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_
#define FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/countTable.h"

namespace flockscope {

inline constexpr std::size_t kListedContentWords = 30;

struct WordCount {
  std::string word;
  std::int64_t count = 0;

  bool operator==(const WordCount&) const = default;
};

// The words of one piece, lower case: the piece is cut at white space, each
// part loses leading and trailing punctuation and HTML entities ("&amp;"); a
// part that then begins with "@", "#" or "http" has no word; the others are
// cut into words by ICU's word break iterator (by dictionary for Chinese,
// Japanese and Thai), and a word after "@" or "#", the name of an entity, a
// word without a letter and a word of one character are left out. Lower case
// is ICU's, of the root locale; U+2019 is taken as "'" ("it’s" is "it's").
std::vector<std::string> wordsOfPiece(std::string_view piece);
// The same, appended to `words`.
void addWordsOfPiece(std::string_view piece, std::vector<std::string>& words);

// The non-repost posts of one language code ("" for posts without one).
struct LanguagePosts {
  std::string lang;
  std::int64_t posts = 0;
};

// The language whose stop words apply to the posts whose own language has no
// list (none given, "und", a language without a list): the language with a
// list that most posts have (ties: by the list's code), English when none has one.
std::string_view fallbackLanguage(std::span<const LanguagePosts> languages);

// The content words of a run, numbered: each word once, with the stop lists
// it is on; one table may serve the tallies of many accounts.
class WordTable {
 public:
  // The number of `word` (lower case), the same for one word.
  std::uint32_t idOf(std::string word);
  // The word numbered `id`, and the stop lists it is on (bit i: list i).
  const std::string& word(std::uint32_t id) const { return words_[id]; }
  // What the table holds in memory, roughly.
  std::size_t heldBytes() const;
  std::uint32_t mask(std::uint32_t id) const { return masks_[id]; }

 private:
  // An open-addressing table of the words' numbers (from 1; 0: an empty
  // slot) and hashes, at most half full: it holds no copy of a word.
  struct Slot {
    std::uint32_t id = 0;
    std::uint32_t hash = 0;
  };
  // Twice the slots, every word placed again.
  void grow();

  std::vector<Slot> slots_;
  std::vector<std::string> words_;
  std::vector<std::uint32_t> masks_;
};

// The content words of posts counted one at a time, by their numbers in a
// WordTable: each counted for each post that is not a repost whose list
// does not stop it; the posts without a list are decided by the fallback
// list at the end. Only the words counted take room.
class ContentWordTally {
 public:
  // Starts a post that is not a repost, in language `lang`.
  void startPost(std::string_view lang);
  // One more of word `id` of `words` in the post started last.
  void add(std::uint32_t id, const WordTable& words);
  // At most kListedContentWords words counted at least twice, the most
  // counted first, words of one count in byte order.
  std::vector<WordCount> listed(const WordTable& words) const;

 private:
  struct Counts {
    std::uint32_t id;           // in the WordTable
    std::int64_t counted = 0;   // in posts whose list does not stop it
    std::int64_t unlisted = 0;  // in posts without a list
  };
  // The counts of word `id`, made 0 when it has none.
  Counts& countsOf(std::uint32_t id);

  std::vector<Counts> counts_;
  std::vector<std::uint32_t> slots_;      // open addressing: the index in counts_ from 1, 0: empty
  std::vector<LanguagePosts> languages_;  // in the order first seen
  std::vector<int> lists_;                // of each of languages_: the index of its list, or -1
  std::size_t last_ = 0;                  // the language of the post started last
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_
