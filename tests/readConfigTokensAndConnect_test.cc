// The credentials file: reading it and decoding the four credentials.
#include "readConfigTokensAndConnect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakeTransport.h"
#include "run/sourceRegistry.h"
#include "tempDir.h"

namespace flockscope {
namespace {

// Checks the path from the text of a credentials file to a client that sends requests with them.
// decodeConfig reports no errors: names match in any letter case, the last of several equal names
// wins, a value that is not a string leaves its field empty, and text that is not one whole JSON
// object gives an empty Config. readWholeFile covers the step before, and readCompleteConfig adds
// the check that the credentials suffice for the chosen API. The client tests use a fake transport
// that records requests, so the authorization header can be compared without a network.
TEST(ConfigTest, DecodingTheCredentialsFile) {
  struct Case {
    std::string content;
    Config expected;
  } cases[] = {
      {R"({"consumer_key":"ck","consumer_secret":"cs","access_token_key":"tk","access_token_secret":"ts"})",
       {"ck", "cs", "tk", "ts", ""}},
      {R"({"CONSUMER_KEY":"ck","Consumer_Secret":"cs","ACCESS_token_KEY":"tk","name":"x","access_token_secret":"ts"})",
       {"ck", "cs", "tk", "ts", ""}},
      {R"({"consumer_key":"a","consumer_key":"b","Consumer_key":"c"})", {"c", "", "", "", ""}},
      {R"({"consumer_key":null,"consumer_secret":"cs"})", {"", "cs", "", "", ""}},
      {R"({"consumer_key":"a","consumer_key":null})", {"", "", "", "", ""}},
      {R"({"consumer_key":5,"consumer_secret":"cs","access_token_key":{"a":1},"access_token_secret":"ts"})",
       {"", "cs", "", "ts", ""}},
      {R"({"consumer_key":"\u00e9\n\"","consumer_keyx":"no","consumer key":"no"})",
       {"\xc3\xa9\n\"", "", "", "", ""}},
      {" \n{\"consumer_key\":\"a\"}\n\t ", {"a", "", "", "", ""}},
      {R"({"bearer_token":"AAAA%2Fb=","BEARER_TOKEN":"AAAA%3Dc","consumer_key":"ck"})",
       {"ck", "", "", "", "AAAA%3Dc"}},
      {R"({"bearer_token":7})", {}},
      {"", {}},
      {"   ", {}},
      {"{", {}},
      {R"({"consumer_key":"a"}{"consumer_key":"b"})", {}},
      {R"({"consumer_key":"a"} x)", {}},
      {R"({"consumer_key":"a","x":tru})", {}},
      {R"([{"consumer_key":"a"}])", {}},
      {R"("consumer_key")", {}},
  };
  for (const Case& c : cases) {
    // A refusal shows only as empty fields, so {"consumer_key":"a"} x must not yield the "a" of
    // the valid object it begins with.
    Config got = decodeConfig(c.content);
    EXPECT_EQ(got.Consumer_key, c.expected.Consumer_key) << c.content;
    EXPECT_EQ(got.Consumer_secret, c.expected.Consumer_secret) << c.content;
    EXPECT_EQ(got.Access_token_key, c.expected.Access_token_key) << c.content;
    EXPECT_EQ(got.Access_token_secret, c.expected.Access_token_secret) << c.content;
    EXPECT_EQ(got.Bearer_token, c.expected.Bearer_token) << c.content;
  }
}

class ConfigFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ConfigFileTest, ReadFailuresNameTheFileAndTheReason) {
  std::filesystem::path file = dir_ / "twitterConfig.json";
  std::filesystem::path device = dir_ / "device.json";
  std::filesystem::create_symlink("/dev/null", device);
  std::filesystem::path big = dir_ / "big.json";
  std::ofstream(big) << std::string(kMaxConfigBytes + 1, ' ');
  struct Case {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {file, "open " + file.string() + ": No such file or directory"},
      {dir_.path(), "read " + dir_.path().string() + ": Is a directory"},
      {device, "read " + device.string() + ": not a regular file"},
      {big, "read " + big.string() + ": larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    Result<std::string> content = readWholeFile(c.path);
    ASSERT_FALSE(content) << c.path;
    EXPECT_EQ(content.error().kind, Failure::Kind::kSystem) << c.path;
    EXPECT_EQ(content.error().message, c.message);
  }
}

TEST_F(ConfigFileTest, RegularFileUpToTheLimitIsReadWhole) {
  std::string text = R"({"consumer_key":"ck"})";
  text.resize(kMaxConfigBytes, '\n');
  std::ofstream(dir_ / "twitterConfig.json") << text;
  Result<std::string> content = readWholeFile(dir_ / "twitterConfig.json");
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(*content, text);
  EXPECT_EQ(decodeConfig(*content).Consumer_key, "ck");
}

// A batch needs the four credentials, or for version 2 a bearer token
// instead.
TEST_F(ConfigFileTest, CompleteCredentialsForEachApi) {
  constexpr char kFour[] =
      R"({"consumer_key":"ck","consumer_secret":"cs","access_token_key":"tk","access_token_secret":"ts")";
  std::string file = (dir_ / "twitterConfig.json").string();
  struct Case {
    std::string content;
    Source source;
    std::string failure;  // "" when the credentials serve
  } cases[] = {
      {std::string(kFour) + "}", Source::kXv1_1, ""},
      {std::string(kFour) + "}", Source::kXv2, ""},
      {std::string(kFour) + R"(,"bearer_token":"AAAA"})", Source::kXv1_1, ""},
      {R"({"bearer_token":"AAAA"})", Source::kXv2, ""},
      {R"({"bearer_token":"AAAA"})", Source::kXv1_1,
       file + ": missing or empty credentials: consumer_key, consumer_secret, access_token_key, "
              "access_token_secret (its bearer_token serves --api=v2 only)"},
      {R"({"consumer_key":"ck","bearer_token":""})", Source::kXv2,
       file + ": missing or empty credentials: consumer_secret, access_token_key, "
              "access_token_secret (or a bearer_token)"},
      {"{}", Source::kXv1_1,
       file + ": missing or empty credentials: consumer_key, consumer_secret, access_token_key, "
              "access_token_secret"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "twitterConfig.json", std::ios::trunc) << c.content;
    Result<Config> config = readCompleteConfig(dir_ / "twitterConfig.json",
                                               registrationOf(c.source).takes_bearer_token);
    EXPECT_EQ(config ? "" : config.error().message, c.failure) << c.content;
  }
}

// For version 2 the bearer token, when there is one, authorizes the
// requests; else the four credentials sign them.
TEST(ConnectTest, VersionTwoPrefersTheBearerToken) {
  struct Case {
    Config config;
    std::string authorization_start;
  } cases[] = {
      {{"ck", "cs", "tk", "ts", "AAAA"}, "Bearer AAAA"},
      {{"ck", "cs", "tk", "ts", ""}, "OAuth oauth_consumer_key=\"ck\""},
  };
  for (const Case& c : cases) {
    std::vector<SentRequest> sent;
    FakeClock clock;
    std::unique_ptr<PageClient> client =
        connectSource(Source::kXv2, c.config,
                      std::make_unique<FakeTransport>(
                          [](std::size_t, const std::string&) { return ok("{}"); }, &sent),
                      clock);
    ASSERT_FALSE(client->startPage(0, {.account = "x", .cursor = {}}));
    ASSERT_TRUE(client->nextPage(std::nullopt));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://api.twitter.com/2/users/by/username/x");
    EXPECT_TRUE(sent[0].authorization.starts_with(c.authorization_start)) << sent[0].authorization;
  }
}

TEST_F(ConfigFileTest, MissingFileStillBuildsAClient) {
  std::ostringstream out;
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClient client = readConfigTokensAndConnect(
      out,
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      dir_ / "twitterConfig.json", clock);
  // The failure is printed, not returned: the two later lines still follow it and a client comes
  // back. The whole output is compared, so this test fixes the wording and the line ends.
  EXPECT_EQ(out.str(), "error: open " + (dir_ / "twitterConfig.json").string() +
                           ": No such file or directory\ntwitterConfig.json read comlete\n"
                           "connecting to twitter api --> connection successfull\n");
  // Building the client sends nothing; the first request belongs to the page asked for below.
  EXPECT_TRUE(sent.empty());
  ASSERT_FALSE(client.startPage(0, {.account = "x", .cursor = {}}));
  ASSERT_TRUE(client.nextPage(std::nullopt));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].authorization.find("oauth_consumer_key=\"\""), std::string::npos);
}

}  // namespace
}  // namespace flockscope
