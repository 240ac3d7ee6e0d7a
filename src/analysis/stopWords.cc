/*
 * Finds the stop word list of a language code, and words in a list by binary search, which relies
 * on the list's byte order.
 */
#include "analysis/stopWords.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

namespace flockscope {
namespace {

#include "analysis/stopWordLists.inc"

}  // namespace

const StopWordList* stopWordsOf(std::string_view lang) {
  // Without a separator the whole code is kept; "en-GB" becomes "en".
  std::string code = lowerAscii(lang.substr(0, lang.find_first_of("-_")));
  if (code == "in") code = "id";
  if (code == "nb" || code == "nn") code = "no";
  for (const StopWordList& list : kStopWordLists) {
    if (list.lang == code) return &list;
  }
  return nullptr;
}

std::span<const StopWordList> stopWordLists() { return kStopWordLists; }

bool isStopWord(const StopWordList& list, std::string_view word) {
  return std::binary_search(list.words.begin(), list.words.end(), word);
}

}  // namespace flockscope
