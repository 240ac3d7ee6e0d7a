// The host counted for each link is the one a browser opens.
#include "analysis/linkDomains.h"

#include <gtest/gtest.h>

#include <string>

namespace flockscope {
namespace {

// Runs linkDomain on one address per row and compares the host it returns. An empty host in a row
// means that none can be read, as with a missing scheme, an unclosed bracket or a forbidden
// character.
struct HostCase {
  const char* name;
  const char* url;
  const char* host;
};

class LinkHostTest : public testing::TestWithParam<HostCase> {};

TEST_P(LinkHostTest, IsTheHostABrowserOpens) {
  EXPECT_EQ(linkDomain(GetParam().url), GetParam().host) << GetParam().url;
}

const HostCase kHostCases[] = {
    {"BackslashEndsTheAuthority", "https://good.example\\@evil.example/", "good.example"},
    {"BackslashesAfterTheScheme", "https:\\\\example.com\\path", "example.com"},
    {"UserInfoBeforeTheHost", "https://user:pw@example.com/", "example.com"},
    {"Ipv6KeptWhole", "https://[2001:db8::1]:8080/x", "[2001:db8::1]"},
    {"Ipv6ShortestForm", "http://[2001:DB8:0:0:0:0:0:1]/", "[2001:db8::1]"},
    {"Ipv6Unclosed", "https://[2001:db8::1/x", ""},
    {"TrailingDotDropped", "https://example.com./a", "example.com"},
    {"UpperCaseUnicode", "https://MÜNCHEN.de/", "münchen.de"},
    {"LowerCaseUnicode", "https://münchen.de/", "münchen.de"},
    {"PunycodeShownInUnicode", "https://xn--mnchen-3ya.de/", "münchen.de"},
    {"PercentDecoded", "https://ex%61mple.com/", "example.com"},
    {"PercentDecodedUnicode", "https://m%C3%BCnchen.de/", "münchen.de"},
    {"FullWidthMapped", "https://ｅｘａｍｐｌｅ.com/", "example.com"},
    {"Ipv4Number", "http://0x7f.1/", "127.0.0.1"},
    {"WwwDroppedOnce", "https://www.www.example.com/", "www.example.com"},
    {"WwwAfterMapping", "https://WWW.Example.COM/", "example.com"},
    {"ForbiddenCodePoint", "https://exa%20mple.com/", ""},
    {"NoHost", "https:///", ""},
    {"OtherScheme", "ftp://Files.Example.org:21/x", "files.example.org"},
    {"NoScheme", "example.com/no/scheme", ""},
};

INSTANTIATE_TEST_SUITE_P(Urls, LinkHostTest, testing::ValuesIn(kHostCases),
                         [](const testing::TestParamInfo<HostCase>& param) {
                           // The row's name becomes part of the test's name, so a new row needs a
                           // distinct one without blanks or punctuation.
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace flockscope
