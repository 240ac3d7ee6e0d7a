// The network of a NAME by its form.
#include "model/network.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope {
namespace {

// `label` is kept apart from `name` because GoogleTest does not accept test names with "@", dots
// or blanks, or empty ones. The unnamed namespace keeps this struct distinct from the NameCase of
// the Mastodon link tests.
struct NameCase {
  std::string label;
  std::string name;
  Service network;
};

class NetworkOfNameTest : public ::testing::TestWithParam<NameCase> {};

// Only the form is judged, not whether such an account can exist: "a@localhost" counts as Mastodon
// here, though parseMastodonName refuses a server of one label.
TEST_P(NetworkOfNameTest, IsTheNetworkItsFormNames) {
  EXPECT_EQ(networkOfName(GetParam().name), GetParam().network) << GetParam().name;
}

// The rows fit this order: drop blanks around the name and one leading "@"; text on both sides of
// an "@" means Mastodon; otherwise a dot or a leading "did:" means Bluesky; the rest is X. So
// "@@mastodon.social" becomes "@mastodon.social", has no user before its "@", and goes to Bluesky
// by its dot, while "@@jack" has no dot and goes to X.
INSTANTIATE_TEST_SUITE_P(
    Names, NetworkOfNameTest,
    ::testing::Values(NameCase{"ScreenName", "jack", Service::kX},
                      NameCase{"AtScreenName", "@jack", Service::kX},
                      NameCase{"BlanksAroundScreenName", "  @jack\t", Service::kX},
                      NameCase{"Underscores", "_a_b_", Service::kX},
                      NameCase{"Handle", "alice.bsky.social", Service::kBluesky},
                      NameCase{"AtHandle", "@alice.bsky.social", Service::kBluesky},
                      NameCase{"OwnDomainHandle", "example.com", Service::kBluesky},
                      NameCase{"Did", "did:plc:z72i7hdynmk6r22z27h6tvur", Service::kBluesky},
                      NameCase{"DidWeb", "did:web:example.com", Service::kBluesky},
                      NameCase{"DidPrefixOnly", "did:", Service::kBluesky},
                      NameCase{"DidNotAtStart", "xdid:plc", Service::kX},
                      NameCase{"TrailingDot", "jack.", Service::kBluesky},
                      NameCase{"UserAtServer", "gargron@mastodon.social", Service::kMastodon},
                      NameCase{"AtUserAtServer", "@gargron@mastodon.social", Service::kMastodon},
                      NameCase{"BlanksAroundUserAtServer", " @a@b.example ", Service::kMastodon},
                      NameCase{"DoubleAt", "@@jack", Service::kX},
                      NameCase{"AtAtServer", "@@mastodon.social", Service::kBluesky},
                      NameCase{"UserAtNothing", "jack@", Service::kX},
                      NameCase{"UserAtNothingWithDot", "j.ack@", Service::kBluesky},
                      NameCase{"ServerWithoutDot", "a@localhost", Service::kMastodon},
                      NameCase{"OnlyAt", "@", Service::kX}, NameCase{"Empty", "", Service::kX}),
    [](const ::testing::TestParamInfo<NameCase>& name_case) { return name_case.param.label; });

// The networks are listed by hand, so a new Service value needs its own line here to be covered.
TEST(ServiceNameTest, EachNetworkHasItsShortName) {
  EXPECT_EQ(serviceName(Service::kX), "x");
  EXPECT_EQ(serviceName(Service::kBluesky), "bluesky");
  EXPECT_EQ(serviceName(Service::kMastodon), "mastodon");
}

}  // namespace
}  // namespace flockscope
