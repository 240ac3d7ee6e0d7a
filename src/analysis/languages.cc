/*
 * Puts language codes into words for a reader and counts posts by their code. languageName looks
 * among the service's own codes, then asks ICU, and gives the code back when neither has a name
 * for it. LanguageCounter gathers its entries in the order first seen, and finish sorts a copy of
 * them, so counting can go on afterwards.
 */
#include "analysis/languages.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/ascii.h"

namespace flockscope {
namespace {

// The codes the service gives posts it cannot put in a language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kServiceCodes{{
    {"qme", "media only"},
    {"qht", "hashtags only"},
    {"qam", "mentions only"},
    {"qct", "cashtags only"},
    {"qst", "very short text"},
    {"zxx", "no text"},
    {"und", "undetermined"},
}};

// Whether `lang` looks like a language tag: letters, digits, "-" and "_".
bool isLanguageTag(std::string_view lang) {
  return !lang.empty() && lang.size() <= 35 && std::all_of(lang.begin(), lang.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace

std::string languageName(std::string_view lang) {
  for (const auto& [code, meaning] : kServiceCodes) {
    if (equalsIgnoringAsciiCase(lang, code)) return std::string(meaning);
  }
  // The tag test refuses an empty text, so lang[0] can be read after it. "419" passes that test
  // but begins with no letter, so it comes back as it is.
  if (!isLanguageTag(lang) || !std::isalpha(static_cast<unsigned char>(lang[0]))) {
    return std::string(lang);
  }
  icu::Locale locale(std::string(lang).c_str());
  if (locale.isBogus()) return std::string(lang);
  icu::UnicodeString shown;
  locale.getDisplayLanguage(icu::Locale::getEnglish(), shown);
  std::string name;
  shown.toUTF8String(name);
  // ICU answers with the bare language code when it knows no name; the code is then returned as
  // given, with its region and letter case.
  if (name.empty() || equalsIgnoringAsciiCase(name, locale.getLanguage())) return std::string(lang);
  return name;
}

void LanguageCounter::add(const Tweet& tweet) {
  if (tweet.lang.empty()) return;
  // last_ is 0 before there is an entry, hence the bounds check. A run of posts in one language
  // skips the search.
  if (last_ < languages_.size() && languages_[last_].lang == tweet.lang) {
    ++languages_[last_].count;
    return;
  }
  auto it = std::find_if(languages_.begin(), languages_.end(),
                         [&](const LanguageCount& entry) { return entry.lang == tweet.lang; });
  if (it == languages_.end()) {
    languages_.push_back({tweet.lang, 1});
    last_ = languages_.size() - 1;
  } else {
    ++it->count;
    last_ = static_cast<std::size_t>(it - languages_.begin());
  }
}

std::vector<LanguageCount> LanguageCounter::finish() const {
  std::vector<LanguageCount> languages = languages_;
  std::sort(languages.begin(), languages.end(), [](const LanguageCount& a, const LanguageCount& b) {
    return a.count != b.count ? a.count > b.count : a.lang < b.lang;
  });
  return languages;
}

}  // namespace flockscope
