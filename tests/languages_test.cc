// Language codes are shown by what they mean.
#include "analysis/languages.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope {
namespace {

// Runs one test for each row of kNameCases, passing the code to languageName and comparing the
// answer with the text expected. A code without a name comes back unchanged, even "<b>", so the
// answer is not escaped for HTML.
struct NameCase {
  const char* name;
  const char* code;
  const char* shown;
};

class LanguageNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(LanguageNameTest, ShowsWhatTheCodeMeans) {
  EXPECT_EQ(languageName(GetParam().code), GetParam().shown) << GetParam().code;
}

// A region does not change the name: "en-GB" gives the same "English" as "en".
const NameCase kNameCases[] = {
    {"English", "en", "English"},
    {"Japanese", "ja", "Japanese"},
    {"RegionAside", "en-GB", "English"},
    {"OlderIndonesian", "in", "Indonesian"},
    {"MediaOnly", "qme", "media only"},
    {"HashtagsOnly", "qht", "hashtags only"},
    {"MentionsOnly", "qam", "mentions only"},
    {"CashtagsOnly", "qct", "cashtags only"},
    {"VeryShortText", "qst", "very short text"},
    {"NoText", "zxx", "no text"},
    {"Undetermined", "und", "undetermined"},
    {"NoNameStaysACode", "art", "art"},
    {"UnknownStaysACode", "xx", "xx"},
    {"NotATagStaysAsItIs", "<b>", "<b>"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Codes, LanguageNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& param) {
                           // Test names may hold only letters, digits and underscores, and must
                           // differ within the suite.
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace flockscope
