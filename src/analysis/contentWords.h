// The words an account writes about: the words of its posts that are not
// reposts once mentions, hashtags, links, words without a letter, words of
// one character and the stop words of each post's language are left out.
#ifndef FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_
#define FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/countTable.h"
#include "model/tweet.h"

namespace flockscope {

inline constexpr std::size_t kListedContentWords = 30;

struct WordCount {
  std::string word;
  std::int64_t count = 0;

  bool operator==(const WordCount&) const = default;
};

// The pieces of the texts, cut as mapWords cuts them, counted apart for the
// reposts and for the other posts of each language code.
struct TextPieces {
  struct Language {
    std::string lang;  // as the posts give it; "" for posts without one
    std::int64_t posts = 0;
    CountTable pieces;
  };
  std::vector<Language> languages;  // in the order first seen
  CountTable reposts;
};

TextPieces countPieces(const std::vector<Tweet>& tweets);

// All the pieces in one table: what analyzeWords counts of the same posts.
CountTable allPieces(TextPieces pieces);

// The words of one piece, lower case: the piece is cut at white space, each
// part loses leading and trailing punctuation and HTML entities ("&amp;"),
// and a part that begins with "@" or "#" (once leading punctuation other
// than those is gone) or with "http", that has no letter or that is a
// single character is no word. Lower case is ICU's, of the root locale.
std::vector<std::string> wordsOfPiece(std::string_view piece);
// The same, appended to `words`.
void addWordsOfPiece(std::string_view piece, std::vector<std::string>& words);

// The language whose stop words apply to the posts whose own language has no
// list (none given, "und", a language without a list): the language with a
// list that most posts have (ties: by code), English when none has one.
std::string fallbackLanguage(const TextPieces& pieces);

// At most kListedContentWords words counted at least twice, the most counted
// first, words of one count in byte order.
std::vector<WordCount> contentWords(const TextPieces& pieces);

// contentWords(countPieces(tweets)).
std::vector<WordCount> analyzeContentWords(const std::vector<Tweet>& tweets);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_CONTENT_WORDS_H_
