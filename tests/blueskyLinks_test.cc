// Bluesky's names, record keys and addresses.
#include "api/blueskyLinks.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope {
namespace {

// Checks the syntax of Bluesky names, the mapping between record keys and numbers, and the web
// addresses built from both. A table of names drives one parameterized test, while the key and
// address tests hold their own values. The tests share no state and need no order. The addresses
// rest on the other two subjects: a post's address is an accepted name followed by the key text of
// a number.
struct NameCase {
  // Ends the test's name through the lambda below, so it must be unique in the table and keep to
  // letters, digits and underscores, as googletest demands.
  std::string label;
  std::string name;
  bool handle;
  bool did;
};

class BlueskyNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BlueskyNameTest, IsAHandleOrADidByItsSyntax) {
  const NameCase& c = GetParam();
  EXPECT_EQ(isBlueskyHandle(c.name), c.handle) << c.name;
  EXPECT_EQ(isBlueskyDid(c.name), c.did) << c.name;
  EXPECT_EQ(isBlueskyName(c.name), c.handle || c.did) << c.name;
}

// Some cases sit on either side of a limit: a label of 63 letters passes and one of 64 fails;
// hyphens pass inside a label and fail at its ends.
INSTANTIATE_TEST_SUITE_P(
    Names, BlueskyNameTest,
    ::testing::Values(NameCase{"Handle", "alice.bsky.social", true, false},
                      NameCase{"OwnDomain", "example.com", true, false},
                      NameCase{"DigitsAndHyphens", "a-1.b2-c.example", true, false},
                      NameCase{"UpperCase", "Alice.BSKY.social", true, false},
                      NameCase{"OneLabel", "alice", false, false},
                      NameCase{"TrailingDot", "alice.bsky.", false, false},
                      NameCase{"LeadingDot", ".alice.bsky", false, false},
                      NameCase{"EmptyLabel", "alice..bsky", false, false},
                      NameCase{"HyphenAtStart", "-alice.bsky.social", false, false},
                      NameCase{"HyphenAtEnd", "alice-.bsky.social", false, false},
                      NameCase{"TopLevelDigit", "alice.bsky.2", false, false},
                      NameCase{"Underscore", "al_ice.bsky.social", false, false},
                      NameCase{"Slash", "alice.bsky.social/x", false, false},
                      NameCase{"Query", "alice.bsky.social?x=1", false, false},
                      NameCase{"Blank", "alice .bsky.social", false, false},
                      NameCase{"NonAscii", "\xc3\xa9t\xc3\xa9.example", false, false},
                      NameCase{"LongLabel", std::string(64, 'a') + ".example", false, false},
                      NameCase{"LongestLabel", std::string(63, 'a') + ".example", true, false},
                      NameCase{"DidPlc", "did:plc:z72i7hdynmk6r22z27h6tvur", false, true},
                      NameCase{"DidWeb", "did:web:example.com", false, true},
                      NameCase{"DidPercent", "did:web:localhost%3A8080", false, true},
                      NameCase{"DidNoMethod", "did::abc", false, false},
                      NameCase{"DidUpperMethod", "did:PLC:abc", false, false},
                      NameCase{"DidNoIdentifier", "did:plc:", false, false},
                      NameCase{"DidEndsInPercent", "did:plc:abc%", false, false},
                      NameCase{"DidSlash", "did:plc:abc/def", false, false},
                      NameCase{"DidHash", "did:plc:abc#x", false, false},
                      NameCase{"DidOnly", "did:", false, false}),
    [](const ::testing::TestParamInfo<NameCase>& name_case) { return name_case.param.label; });

TEST(TidTest, RecordKeysReadAsTheNumbersTheyStandFor) {
  // Values by the base32-sortable alphabet, worked out apart.
  EXPECT_EQ(tidValue("3jzfcijpj2z2a"), 1728652679052295174);
  EXPECT_EQ(tidValue("3kq2bmj4ebc2s"), 1754160386101452824);
  EXPECT_EQ(tidValue("2222222222222"), 0);
  EXPECT_EQ(tidText(1728652679052295174), "3jzfcijpj2z2a");
  EXPECT_EQ(tidText(0), "2222222222222");
  // 1 << 40 sets the lowest bit of the ninth digit from the right, "2222322222222": the leading 2s
  // must be written for the key to keep its 13 characters.
  for (std::int64_t value : {std::int64_t{1}, std::int64_t{1} << 40, INT64_MAX}) {
    EXPECT_EQ(tidValue(tidText(value)), value) << value;
  }
  // Thirteen digits of five bits make 65 bits, so the first digit must stay below 8 to fit a
  // signed 64-bit value. "c" is 8, and 8 * 2^60 = 2^63 is one past INT64_MAX. The other keys have
  // a wrong length or a character outside the alphabet, such as "1" or a capital.
  for (const char* key : {"3jzfcijpj2z2", "3jzfcijpj2z2aa", "3jzfcijpj2z21", "3JZFCIJPJ2Z2A",
                          "zzzzzzzzzzzzz", "ccccccccccccc", "self", ""}) {
    EXPECT_FALSE(tidValue(key)) << key;
  }
}

TEST(BlueskyLinksTest, AccountAndPostAddressesOfSafeNamesOnly) {
  const PostLinks& links = blueskyLinks();
  EXPECT_EQ(links.account("alice.bsky.social"), "https://bsky.app/profile/alice.bsky.social");
  EXPECT_EQ(links.post("alice.bsky.social", 1728652679052295174),
            "https://bsky.app/profile/alice.bsky.social/post/3jzfcijpj2z2a");
  EXPECT_EQ(links.account("did:plc:abc"), "https://bsky.app/profile/did:plc:abc");
  // A name that is neither handle nor DID gives an empty address, not an escaped one; "jack" fails
  // below for having a single label.
  EXPECT_EQ(links.account("alice.bsky.social\"><script>"), "");
  EXPECT_EQ(links.post("jack", 1), "");
}

}  // namespace
}  // namespace flockscope
