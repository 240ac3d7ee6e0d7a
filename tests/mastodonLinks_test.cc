// Mastodon names: which "user@server" names are accounts, the ASCII form of
// their servers, and the addresses of their pages and posts.
#include "api/mastodonLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flockscope {
namespace {

// One typed name and the two parts expected of it. When `user` is empty the test takes the refusal
// branch and does not look at `server`.
struct NameCase {
  const char* name;
  std::string typed;
  std::string user;    // empty: refused
  std::string server;  // its ASCII form
};

const std::vector<NameCase>& nameCases() {
  static const std::vector<NameCase> cases = {
      {"Plain", "alice@mastodon.social", "alice", "mastodon.social"},
      {"LeadingAt", "@alice@mastodon.social", "alice", "mastodon.social"},
      {"ServerInCapitals", "Alice@Mastodon.SOCIAL", "Alice", "mastodon.social"},
      {"UserWithDotsAndHyphens", "a_b.c-d@example.org", "a_b.c-d", "example.org"},
      {"NonAsciiServer",
       "bob@b\xC3\xBC"
       "cher.example",
       "bob", "xn--bcher-kva.example"},
      {"FullWidthDot", "bob@example\xE3\x80\x82org", "bob", "example.org"},
      {"PunycodeServer", "bob@xn--bcher-kva.example", "bob", "xn--bcher-kva.example"},
      {"DigitsInLabels", "bob@3.example.co", "bob", "3.example.co"},
      {"NoServer", "alice@", "", ""},
      {"NoUser", "@mastodon.social", "", ""},
      {"BareUser", "alice", "", ""},
      {"Port", "alice@mastodon.social:443", "", ""},
      {"UserPart", "alice@me:pw@mastodon.social", "", ""},
      {"SecondAt", "alice@evil.example@mastodon.social", "", ""},
      {"Path", "alice@mastodon.social/api", "", ""},
      {"Query", "alice@mastodon.social?x=1", "", ""},
      {"Fragment", "alice@mastodon.social#top", "", ""},
      {"Ipv4", "alice@127.0.0.1", "", ""},
      {"NumericLastLabel", "alice@example.123", "", ""},
      {"Ipv6", "alice@[::1]", "", ""},
      {"OneLabel", "alice@localhost", "", ""},
      {"FinalDot", "alice@mastodon.social.", "", ""},
      {"EmptyLabel", "alice@mastodon..social", "", ""},
      {"HyphenFirst", "alice@-bad.example", "", ""},
      {"HyphenLast", "alice@bad-.example", "", ""},
      {"Underscore", "alice@ex_ample.com", "", ""},
      {"Blank", "alice@exa mple.com", "", ""},
      {"TrailingNewline", "alice@example.com\n", "", ""},
      {"Nul", std::string("alice@example.com\0x", 19), "", ""},
      {"LongLabel", "alice@" + std::string(64, 'a') + ".example", "", ""},
      {"LongName",
       "alice@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
           "." + std::string(63, 'd') + ".io",
       "", ""},
      {"BadPunycode", "alice@xn--zz.example", "", ""},
      {"UserWithBlank", "al ice@example.com", "", ""},
      {"UserDotFirst", ".alice@example.com", "", ""},
      {"UserDotLast", "alice.@example.com", "", ""},
      {"UserSlash", "al/ice@example.com", "", ""},
      {"UserPercent", "al%40ice@example.com", "", ""},
      {"LongUser", std::string(65, 'u') + "@example.com", "", ""},
  };
  return cases;
}

class NameTest : public testing::TestWithParam<NameCase> {};

// Checks the parser and the two link makers on the same typed name, so that they cannot disagree
// on what an account is.
TEST_P(NameTest, ParsesOrRefuses) {
  const NameCase& c = GetParam();
  Result<MastodonName> name = parseMastodonName(c.typed);
  if (c.user.empty()) {
    // Stops here if the name was accepted, since error() is read next. The parts printed are
    // evaluated only on that failure, when there is a value to read.
    ASSERT_FALSE(name) << name->user << " at " << name->server;
    EXPECT_EQ(name.error().kind, Failure::Kind::kInvalid);
    // The message quotes the name as it was typed, with its capitals or leading "@", not a cleaned
    // form.
    EXPECT_EQ(name.error().message,
              c.typed + " is not a Mastodon account: user@server with a server's host name");
    // The link makers take the typed name, not a parsed one, and answer a refused name with an
    // empty string instead of an error.
    EXPECT_EQ(mastodonLinks().account(c.typed), "");
    EXPECT_EQ(mastodonLinks().post(c.typed, 7), "");
    return;
  }
  // Guards the dereference of `name` in the next check.
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, (MastodonName{c.user, c.server}));
  // Built from the expected parts, so a leading "@" in the typed name must not be doubled and a
  // non-ASCII server has to appear in its xn-- form.
  EXPECT_EQ(mastodonLinks().account(c.typed), "https://" + c.server + "/@" + c.user);
  EXPECT_EQ(mastodonLinks().post(c.typed, 109), "https://" + c.server + "/@" + c.user + "/109");
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest, testing::ValuesIn(nameCases()),
                         [](const testing::TestParamInfo<NameCase>& tested) {
                           return std::string(tested.param.name);
                         });

// The longest name a host may have is taken, one more is not.
TEST(NameTest, HostNameLengthLimit) {
  std::string host;
  // Four labels of 62 letters with their dots make 252 characters, and the "i" makes 253. Every
  // label stays below 63, so only the whole length can cause a refusal.
  for (int label = 0; label < 4; ++label) host += std::string(62, 'x') + ".";
  host += "i";
  ASSERT_EQ(host.size(), 253u);
  EXPECT_EQ(mastodonHost(host), host);
  // The last label "io" is fine in itself; the 254th character alone makes the difference.
  EXPECT_EQ(mastodonHost(host + "o"), std::nullopt);
}

}  // namespace
}  // namespace flockscope
