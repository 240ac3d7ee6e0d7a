#include "analysis/contentWords.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <span>
#include <unordered_map>

#include "analysis/stopWords.h"
#include "base/ascii.h"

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

// Adds `segment`, one word as ICU cuts text, to `words` if it is a content
// word: two characters or more, a letter among them; lower case, U+2019 as "'".
void addSegment(std::string_view segment, std::vector<std::string>& words) {
  bool ascii = std::all_of(segment.begin(), segment.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    if (segment.size() < 2) return;
    if (std::none_of(segment.begin(), segment.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
      return;
    }
    words.push_back(lowerAscii(segment));
    return;
  }
  std::size_t characters = 0;
  bool letter = false;
  for (std::size_t at = 0; at < segment.size();) {
    letter = u_isalpha(codePointAt(segment, at)) || letter;
    ++characters;
  }
  if (characters < 2 || !letter) return;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(segment.data(), static_cast<std::int32_t>(segment.size())));
  text.findAndReplace(icu::UnicodeString(char16_t{0x2019}), icu::UnicodeString(u'\''));
  std::string word;
  text.toLower(icu::Locale::getRoot()).toUTF8String(word);
  words.push_back(std::move(word));
}

// ICU's word break iterator of the root locale, one per thread; nullptr when
// ICU cannot make one.
icu::BreakIterator* wordBreaker() {
  thread_local const std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return breaker.get();
}

// Whether the word at [begin, end) of `part` is no content word by what is
// around it: a name with or after "@" or "#" (or their full-width forms), or
// the name of an HTML entity ("&amp;").
bool isMarkedName(std::string_view part, std::size_t begin, std::size_t end) {
  if (part[begin] == '@' || part[begin] == '#') return true;  // ICU keeps "@name" whole
  if (begin == 0) return false;
  const char before = part[begin - 1];
  if (before == '@' || before == '#') return true;
  if (before == '&' && end < part.size() && part[end] == ';') return true;
  std::size_t at = begin;
  UChar32 c = codePointBefore(part, at);
  return c == 0xFF03 || c == 0xFF20;
}

// Adds the words of `part`, a piece of text without white space, as ICU's
// word break iterator cuts it (by dictionary for Chinese, Japanese, Thai...).
void addWordsOfPart(std::string_view part, std::vector<std::string>& words) {
  if (std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      })) {
    addSegment(part, words);  // one word, as ICU would cut it
    return;
  }
  icu::BreakIterator* breaker = wordBreaker();
  if (breaker == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, part.data(), static_cast<std::int64_t>(part.size()), &status);
  breaker->setText(&text, status);
  if (U_FAILURE(status)) {
    utext_close(&text);
    return;
  }
  for (std::int32_t begin = breaker->first(), end = breaker->next();
       end != icu::BreakIterator::DONE; begin = end, end = breaker->next()) {
    if (breaker->getRuleStatus() < UBRK_WORD_NONE_LIMIT) continue;
    auto from = static_cast<std::size_t>(begin);
    auto to = static_cast<std::size_t>(end);
    if (isMarkedName(part, from, to)) continue;
    addSegment(part.substr(from, to - from), words);
  }
  utext_close(&text);
}

// Adds the words of one white-space-free part to `words`.
void addWord(std::string_view part, std::vector<std::string>& words) {
  for (;;) {  // leading punctuation and entities
    if (std::size_t entity = entityAtStart(part)) {
      part.remove_prefix(entity);
      continue;
    }
    if (part.empty() || part[0] == '@' || part[0] == '#') break;
    std::size_t next = 0;
    if (!u_ispunct(codePointAt(part, next))) break;
    part.remove_prefix(next);
  }
  if (part.empty() || part[0] == '@' || part[0] == '#') return;
  if (startsWithIgnoringAsciiCase(part, "http")) return;
  for (;;) {  // trailing punctuation and entities
    if (std::size_t entity = entityAtEnd(part)) {
      part.remove_suffix(entity);
      continue;
    }
    if (part.empty()) return;
    std::size_t start = part.size();
    if (!u_ispunct(codePointBefore(part, start))) break;
    part = part.substr(0, start);
  }
  addWordsOfPart(part, words);
}

// The stop lists' words, each with the lists it is on (bit i: list i of
// stopWordLists()).
const std::unordered_map<std::string_view, std::uint32_t>& stopWordMasks() {
  static const std::unordered_map<std::string_view, std::uint32_t> masks = [] {
    std::unordered_map<std::string_view, std::uint32_t> built;
    std::span<const StopWordList> lists = stopWordLists();
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (std::string_view word : lists[i].words) built[word] |= std::uint32_t{1} << i;
    }
    return built;
  }();
  return masks;
}

// The index of the list of `lang` in stopWordLists(), -1 when it has none.
int listIndex(std::string_view lang) {
  const StopWordList* list = stopWordsOf(lang);
  return list == nullptr ? -1 : static_cast<int>(list - stopWordLists().data());
}

}  // namespace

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

std::string_view fallbackLanguage(std::span<const LanguagePosts> languages) {
  const LanguagePosts* best = nullptr;
  const StopWordList* best_list = nullptr;
  for (const LanguagePosts& language : languages) {
    const StopWordList* list = stopWordsOf(language.lang);
    if (list == nullptr) continue;
    if (best == nullptr || language.posts > best->posts ||
        (language.posts == best->posts && list->lang < best_list->lang)) {
      best = &language;
      best_list = list;
    }
  }
  return best_list == nullptr ? "en" : best_list->lang;
}

std::size_t WordTable::heldBytes() const {
  std::size_t bytes = slots_.capacity() * sizeof(Slot) + words_.capacity() * sizeof(std::string) +
                      masks_.capacity() * sizeof(std::uint32_t);
  for (const std::string& word : words_) {
    if (word.capacity() > std::string().capacity()) bytes += word.capacity() + 1;
  }
  return bytes;
}

void WordTable::grow() {
  std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 16));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].id != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::uint32_t WordTable::idOf(std::string word) {
  if (2 * (words_.size() + 1) > slots_.size()) grow();
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(word));
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at].id != 0; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.hash == hash && words_[slot.id - 1] == word) return slot.id - 1;
  }
  auto id = static_cast<std::uint32_t>(words_.size());
  auto stop = stopWordMasks().find(word);
  masks_.push_back(stop == stopWordMasks().end() ? 0 : stop->second);
  slots_[at] = {id + 1, hash};
  words_.push_back(std::move(word));
  return id;
}

namespace {

// The first slot of a word number in a table of `slots` (a power of 2) slots.
std::size_t slotOf(std::uint32_t id, std::size_t slots) {
  return (std::size_t{id} * 0x9E3779B1u) & (slots - 1);
}

}  // namespace

ContentWordTally::Counts& ContentWordTally::countsOf(std::uint32_t id) {
  if (2 * (counts_.size() + 1) > slots_.size()) {
    // Twice the slots (16 at first), every word placed again.
    slots_.assign(std::max<std::size_t>(slots_.size() * 2, 16), 0);
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      std::size_t at = slotOf(counts_[i].id, slots_.size());
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::size_t at = slotOf(id, slots_.size());
  for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
    if (counts_[slots_[at] - 1].id == id) return counts_[slots_[at] - 1];
  }
  counts_.push_back({id, 0, 0});
  slots_[at] = static_cast<std::uint32_t>(counts_.size());
  return counts_.back();
}

void ContentWordTally::startPost(std::string_view lang) {
  if (last_ >= languages_.size() || languages_[last_].lang != lang) {
    auto it = std::ranges::find(languages_, lang, &LanguagePosts::lang);
    if (it == languages_.end()) {
      languages_.push_back({std::string(lang), 0});
      lists_.push_back(listIndex(lang));
      it = languages_.end() - 1;
    }
    last_ = static_cast<std::size_t>(it - languages_.begin());
  }
  ++languages_[last_].posts;
}

void ContentWordTally::add(std::uint32_t id, const WordTable& words) {
  std::uint32_t mask = words.mask(id);
  int list = lists_[last_];
  if (mask == 0) {
    ++countsOf(id).counted;
  } else if (list < 0) {
    ++countsOf(id).unlisted;
  } else if ((mask & (std::uint32_t{1} << list)) == 0) {
    ++countsOf(id).counted;
  }
}

std::vector<WordCount> ContentWordTally::listed(const WordTable& words) const {
  const int fallback = listIndex(fallbackLanguage(languages_));
  struct Row {
    std::uint32_t id;
    std::int64_t count;
  };
  std::vector<Row> rows;
  for (const Counts& counts : counts_) {
    std::int64_t count = counts.counted;
    if (fallback < 0 || (words.mask(counts.id) & (std::uint32_t{1} << fallback)) == 0) {
      count += counts.unlisted;
    }
    if (count > 1) rows.push_back({counts.id, count});
  }
  auto before = [&](const Row& a, const Row& b) {
    return a.count != b.count ? a.count > b.count : words.word(a.id) < words.word(b.id);
  };
  std::size_t kept = std::min(rows.size(), kListedContentWords);
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(),
                    before);
  std::vector<WordCount> listed;
  listed.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) listed.push_back({words.word(rows[i].id), rows[i].count});
  return listed;
}

}  // namespace flockscope
