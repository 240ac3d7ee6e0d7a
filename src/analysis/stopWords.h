// Stop words: the words of a language too common to say what posts are
// about. The lists are the Snowball project's, as Lingua::StopWords ships
// them (Debian's liblingua-stopwords-perl), made into a table at build time.
#ifndef FLOCKSCOPE_ANALYSIS_STOP_WORDS_H_
#define FLOCKSCOPE_ANALYSIS_STOP_WORDS_H_

#include <span>
#include <string_view>

namespace flockscope {

struct StopWordList {
  std::string_view lang;                    // ISO 639-1 code
  std::span<const std::string_view> words;  // lower case, UTF-8, in byte order
};

// The list of a language code ("es", "en-GB", "EN": the part before "-" or
// "_", ASCII case aside; the service's older "in" is "id", "nb" and "nn" are
// "no"); nullptr when there is none.
const StopWordList* stopWordsOf(std::string_view lang);

// Every list, each once.
std::span<const StopWordList> stopWordLists();

// Whether `word` (lower case) is on `list`.
bool isStopWord(const StopWordList& list, std::string_view word);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_STOP_WORDS_H_
