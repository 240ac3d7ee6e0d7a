/*
 * Turns post texts into a short list of the words used most, in two stages. countPieces counts the
 * distinct pieces of text per language; contentWords then cuts each distinct piece into words,
 * drops stop words and adds the piece's count to each word left, so a repeated piece is cleaned
 * only once per language. Languages without a stop-word list borrow the one that fallbackLanguage
 * picks from all the posts. Reposts sit in a table of their own, which contentWords does not read
 * and allPieces merges back in.
 */
#include "analysis/contentWords.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "analysis/stopWords.h"
#include "analyzeWords.h"

namespace flockscope {
namespace {

// The code point at `at` and the offset after it; U+FFFD for bad UTF-8.
UChar32 codePointAt(std::string_view text, std::size_t& at) {
  // ICU's macro takes 32-bit offsets and reads the first byte unchecked, so `at` has to be below
  // text.size(). It moves on by at least one byte even on bad UTF-8, which lets the callers' loops
  // end.
  auto offset = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset,
          static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(offset);
  return c < 0 ? 0xFFFD : c;
}

// The code point that ends at `end` and the offset where it begins.
UChar32 codePointBefore(std::string_view text, std::size_t& end) {
  auto offset = static_cast<std::int32_t>(end);
  UChar32 c;
  // Needs `end` above 0, as the macro steps back before it checks the start.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, offset, c);
  end = static_cast<std::size_t>(offset);
  return c < 0 ? 0xFFFD : c;
}

bool isSpace(UChar32 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_isUWhiteSpace(c);
}

// Of a text that begins with an HTML entity ("&amp;", "&#39;"), its length.
std::size_t entityAtStart(std::string_view text) {
  if (text.size() < 3 || text[0] != '&') return 0;
  std::size_t i = 1;
  // Allows at most nine characters between "&" and ";" and does not look the name up, so "&foo;"
  // passes as well. For "&amp;b" the loop stops at 4 and the length is 5.
  while (i < text.size() && i < 10 &&
         ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
          (text[i] >= '0' && text[i] <= '9') || text[i] == '#')) {
    ++i;
  }
  return i > 1 && i < text.size() && text[i] == ';' ? i + 1 : 0;
}

// Of a text that ends with an HTML entity, its length.
std::size_t entityAtEnd(std::string_view text) {
  if (text.empty() || text.back() != ';') return 0;
  std::size_t amp = text.rfind('&');
  if (amp == std::string_view::npos) return 0;
  std::size_t length = entityAtStart(text.substr(amp));
  // The entity has to reach exactly to the end. In "x&amp;;" it stops one short, so the result is
  // 0; addWord then trims the last ";" as punctuation and finds the entity on its next round.
  return amp + length == text.size() ? length : 0;
}

// Adds the word of one white-space-free part to `words`, if it is one.
void addWord(std::string_view part, std::vector<std::string>& words) {
  for (;;) {  // leading punctuation and entities
    // Entities are tried before single characters because "&" is punctuation itself: stripping it
    // alone would turn "&quot;Hello" into "quot;Hello".
    if (std::size_t entity = entityAtStart(part)) {
      part.remove_prefix(entity);
      continue;
    }
    // "@" and "#" are punctuation to ICU too, so the loop has to stop at them. "(@name" loses only
    // its bracket and is then rejected as a mention.
    if (part.empty() || part[0] == '@' || part[0] == '#') break;
    std::size_t next = 0;
    if (!u_ispunct(codePointAt(part, next))) break;
    part.remove_prefix(next);
  }
  if (part.empty() || part[0] == '@' || part[0] == '#') return;
  // Setting bit 0x20 folds ASCII capitals, so "HTTP" matches too. The size test comes first to
  // keep the four indexes in range.
  if (part.size() >= 4 && (part[0] | 0x20) == 'h' && (part[1] | 0x20) == 't' &&
      (part[2] | 0x20) == 't' && (part[3] | 0x20) == 'p') {
    return;
  }
  for (;;) {  // trailing punctuation and entities
    if (std::size_t entity = entityAtEnd(part)) {
      part.remove_suffix(entity);
      continue;
    }
    if (part.empty()) return;
    std::size_t start = part.size();
    // Stops at the first character from the end that is not punctuation, so marks inside a word
    // stay: "Don't!" ends as "don't".
    if (!u_ispunct(codePointBefore(part, start))) break;
    part = part.substr(0, start);
  }
  bool ascii = std::all_of(part.begin(), part.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII parts need no ICU calls: one byte is one character, and a part such as "2024" goes
  // because it has no letter.
  if (ascii) {
    if (part.size() < 2) return;
    if (std::none_of(part.begin(), part.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
      return;
    }
    std::string word(part);
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    words.push_back(std::move(word));
    return;
  }
  std::size_t characters = 0;
  bool letter = false;
  for (std::size_t at = 0; at < part.size();) {
    // The call has to stand left of ||, since codePointAt also advances `at`. In the other order
    // it would be skipped once a letter was found, and the loop would never end.
    letter = u_isalpha(codePointAt(part, at)) || letter;
    ++characters;
  }
  // Counts code points, not bytes: "é" takes two bytes but is one character, so it is dropped.
  if (characters < 2 || !letter) return;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(part.data(), static_cast<std::int32_t>(part.size())));
  std::string word;
  text.toLower(icu::Locale::getRoot()).toUTF8String(word);
  words.push_back(std::move(word));
}

const StopWordList* listOf(std::string_view lang, const StopWordList* fallback) {
  const StopWordList* list = stopWordsOf(lang);
  return list != nullptr ? list : fallback;
}

}  // namespace

TextPieces countPieces(const std::vector<Tweet>& tweets) {
  TextPieces pieces;
  // Index of the language used last, tried first so that a run of posts in one language needs no
  // search. An index stays valid when push_back moves the vector's elements, which a pointer would
  // not.
  std::size_t last = 0;
  for (const Tweet& tweet : tweets) {
    if (tweet.kind == PostKind::kRetweet) {
      mapWords(tweet.text, pieces.reposts);
      continue;
    }
    auto& languages = pieces.languages;
    if (last >= languages.size() || languages[last].lang != tweet.lang) {
      auto it = std::find_if(languages.begin(), languages.end(),
                             [&](const TextPieces::Language& l) { return l.lang == tweet.lang; });
      if (it == languages.end()) {
        languages.push_back({tweet.lang, 0, {}});
        // push_back may have invalidated the iterator, so it is taken again.
        it = languages.end() - 1;
      }
      last = static_cast<std::size_t>(it - languages.begin());
    }
    ++languages[last].posts;
    mapWords(tweet.text, languages[last].pieces);
  }
  return pieces;
}

CountTable allPieces(TextPieces pieces) {
  // The largest table takes in the others.
  CountTable* largest = &pieces.reposts;
  for (TextPieces::Language& language : pieces.languages) {
    if (language.pieces.size() > largest->size()) largest = &language.pieces;
  }
  CountTable all = std::move(*largest);
  auto add = [&all](const CountTable& table) {
    for (const auto& [piece, count] : table) all[piece] += count;
  };
  // The table behind `largest` has been moved from, so it is recognised by address and skipped
  // here and in the loop below.
  if (largest != &pieces.reposts) add(pieces.reposts);
  for (TextPieces::Language& language : pieces.languages) {
    if (&language.pieces != largest) add(language.pieces);
  }
  return all;
}

void addWordsOfPiece(std::string_view piece, std::vector<std::string>& words) {
  std::size_t begin = 0;
  // `begin` marks the start of the current part and `start` that of the current character. With
  // "a", U+3000 and "b", the space runs from 1 to 4, so "a" is added, `begin` becomes 4, and "b"
  // is added after the loop.
  for (std::size_t at = 0; at < piece.size();) {
    std::size_t start = at;
    auto byte = static_cast<unsigned char>(piece[at]);
    bool space = byte < 0x80 ? (++at, byte == ' ' || (byte >= '\t' && byte <= '\r'))
                             : isSpace(codePointAt(piece, at));
    if (space) {
      if (start > begin) addWord(piece.substr(begin, start - begin), words);
      begin = at;
    }
  }
  if (piece.size() > begin) addWord(piece.substr(begin), words);
}

std::vector<std::string> wordsOfPiece(std::string_view piece) {
  std::vector<std::string> words;
  addWordsOfPiece(piece, words);
  return words;
}

std::string fallbackLanguage(const TextPieces& pieces) {
  const TextPieces::Language* best = nullptr;
  const StopWordList* best_list = nullptr;
  for (const TextPieces::Language& language : pieces.languages) {
    const StopWordList* list = stopWordsOf(language.lang);
    if (list == nullptr) continue;
    // The tie rule makes the result independent of the order of the posts: with lists "de" and
    // "en" at 5 posts each, "de" wins.
    if (best == nullptr || language.posts > best->posts ||
        (language.posts == best->posts && list->lang < best_list->lang)) {
      best = &language;
      best_list = list;
    }
  }
  return best_list == nullptr ? "en" : std::string(best_list->lang);
}

std::vector<WordCount> contentWords(const TextPieces& pieces) {
  const StopWordList* fallback = stopWordsOf(fallbackLanguage(pieces));
  CountTable counted;
  std::vector<std::string> words;
  for (const TextPieces::Language& language : pieces.languages) {
    const StopWordList* list = listOf(language.lang, fallback);
    for (const auto& [piece, count] : language.pieces) {
      words.clear();
      addWordsOfPiece(piece, words);
      for (const std::string& word : words) {
        // Without a list, not even a fallback, no word is filtered out.
        if (list != nullptr && isStopWord(*list, word)) continue;
        auto it = counted.find(word);
        if (it == counted.end()) {
          counted.emplace(word, count);
        } else {
          // The count is added for each occurrence in the piece: a word found twice in a piece
          // counted 3 times gains 6.
          it->second += count;
        }
      }
    }
  }
  std::vector<WordCount> listed;
  // Words counted once are left out. The cut below keeps the first rows, so it relies on rowsAbove
  // giving the highest counts first.
  for (const CountRow& row : rowsAbove(counted, 1)) {
    if (listed.size() == kListedContentWords) break;
    listed.push_back({std::string(row.key), row.count});
  }
  return listed;
}

std::vector<WordCount> analyzeContentWords(const std::vector<Tweet>& tweets) {
  return contentWords(countPieces(tweets));
}

}  // namespace flockscope
