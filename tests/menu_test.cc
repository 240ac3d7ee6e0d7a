// Start-up, the credentials file and the command menu.
#include "menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakeTransport.h"
#include "readConfigTokensAndConnect.h"

namespace flockscope {
namespace {

constexpr char kMenu[] = "\n\t1 - Analyze username\n\t0 - Exit script\noption to select: ";

struct Session {
  std::string out;
  std::string err;
  int status;
  std::vector<SentRequest> sent;
};

Session runMenuOn(const std::string& input) {
  Session s;
  TwitterClient client({}, std::make_unique<FakeTransport>(
                               [](std::size_t, const std::string&) { return ok("[]"); }, &s.sent));
  std::istringstream in(input);
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  s.status = runMenu(client, newcommand, out, FetchReporter{err});
  s.out = out.str();
  s.err = err.str();
  return s;
}

std::string noTweets(const std::string& name) {
  return "selected 1 - Analyze username\nenter username: @user selected: \033[36;1m@" + name +
         "\n\033[0m-----------------------\nUser @" + name + " does not have tweets\n";
}

TEST(MenuTest, InputsAndTheirLines) {
  const std::string m = kMenu;
  const std::string eof = m + "\n";  // end of input: a line end, status 0
  struct Case {
    std::string input;
    std::string out;
    int status;
  } cases[] = {
      {"0\n", m + "selected 0 - exit script\n", 3},
      {"0", m + "selected 0 - exit script\n", 3},
      {"0\n2\n", m + "selected 0 - exit script\n", 3},
      {"", eof, 0},
      {"2\n", m + "selected 2 - Delete all Favs\n" + eof, 0},
      {"2", m + "selected 2 - Delete all Favs\n" + eof, 0},
      {"3\n0\n", m + "selected 3 - Delete all Tweets and Favs\n" + m + "selected 0 - exit script\n",
       3},
      // White space of every kind around the option is removed.
      {" 1 \nbob\n0\n", m + noTweets("bob") + m + "selected 0 - exit script\n", 3},
      {"\t1\r\n\t bob \r\n0", m + noTweets("bob") + m + "selected 0 - exit script\n", 3},
      {"\xc2\xa0"
       "1\xe3\x80\x80\n@x\n",
       m + noTweets("@x") + eof, 0},
      {"\v\f\xc2\x85\xe2\x80\xa8"
       "0\xe2\x80\x8a\xe2\x80\xa9\n",
       m + "selected 0 - exit script\n", 3},
      // Invalid options.
      {"01\n", m + "Invalid option\n" + eof, 0},
      {"1.\n", m + "Invalid option\n" + eof, 0},
      {"10\n", m + "Invalid option\n" + eof, 0},
      {"one\n", m + "Invalid option\n" + eof, 0},
      {"1 1\n", m + "Invalid option\n" + eof, 0},
      {"\n", m + "Invalid option\n" + eof, 0},
      {"   ", m + "Invalid option\n" + eof, 0},
      {"\xc2"
       "1\n",
       m + "Invalid option\n" + eof, 0},
      {"\xe2\x80\x8b"
       "1\n",
       m + "Invalid option\n" + eof, 0},  // U+200B is not white space
      // The screen name is the line after "1"; end of input there gives an
      // empty name, and the run still goes on.
      {"1\n", m + noTweets("") + eof, 0},
  };
  for (const Case& c : cases) {
    Session s = runMenuOn(c.input);
    EXPECT_EQ(s.out, c.out) << "input: " << c.input;
    EXPECT_EQ(s.status, c.status) << "input: " << c.input;
  }
}

TEST(MenuTest, OptionsTwoAndThreeSendNothing) {
  EXPECT_TRUE(runMenuOn("2\n3\n0\n").sent.empty());
  EXPECT_EQ(runMenuOn("1\nbob\n1\n\n0\n").sent.size(), 2u);
}

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xe1\x9a\x80"
       "a b\xe2\x80\x80\xe2\x80\xaf\xe2\x81\x9f",
       "a b"},
      {"\xe2\x80\x8a"
       "a\xc2\xa0"
       "b\xc2\x85",
       "a\xc2\xa0"
       "b"},
      {"a\xc2", "a\xc2"},  // a truncated sequence stays
      {"\x85"
       "a",
       "\x85"
       "a"},  // a lone continuation byte is not U+0085
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;
}

TEST(ConfigTest, DecodingTheCredentialsFile) {
  struct Case {
    std::string content;
    Config expected;
  } cases[] = {
      {R"({"consumer_key":"ck","consumer_secret":"cs","access_token_key":"tk","access_token_secret":"ts"})",
       {"ck", "cs", "tk", "ts"}},
      {R"({"CONSUMER_KEY":"ck","Consumer_Secret":"cs","ACCESS_token_KEY":"tk","name":"x","access_token_secret":"ts"})",
       {"ck", "cs", "tk", "ts"}},
      {R"({"consumer_key":"a","consumer_key":"b","Consumer_key":"c"})", {"c", "", "", ""}},
      {R"({"consumer_key":null,"consumer_secret":"cs"})", {"", "cs", "", ""}},
      {R"({"consumer_key":"a","consumer_key":null})", {"", "", "", ""}},
      {R"({"consumer_key":5,"consumer_secret":"cs","access_token_key":{"a":1},"access_token_secret":"ts"})",
       {"", "cs", "", "ts"}},
      {R"({"consumer_key":"\u00e9\n\"","consumer_keyx":"no","consumer key":"no"})",
       {"\xc3\xa9\n\"", "", "", ""}},
      {" \n{\"consumer_key\":\"a\"}\n\t ", {"a", "", "", ""}},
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
    Config got = decodeConfig(c.content);
    EXPECT_EQ(got.Consumer_key, c.expected.Consumer_key) << c.content;
    EXPECT_EQ(got.Consumer_secret, c.expected.Consumer_secret) << c.content;
    EXPECT_EQ(got.Access_token_key, c.expected.Access_token_key) << c.content;
    EXPECT_EQ(got.Access_token_secret, c.expected.Access_token_secret) << c.content;
  }
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("flockscope-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(StartUpTest, ReadFailuresNameTheFileAndTheReason) {
  std::ostringstream missing;
  readWholeFile(dir_ / "twitterConfig.json", missing);
  EXPECT_EQ(missing.str(), "error: open " + (dir_ / "twitterConfig.json").string() +
                               ": No such file or directory\n");
  std::ostringstream directory;
  readWholeFile(dir_, directory);
  EXPECT_EQ(directory.str(), "error: read " + dir_.string() + ": Is a directory\n");
}

TEST_F(StartUpTest, BannerSetUpAndFirstPrompt) {
  {
    std::ofstream(dir_ / "twitterConfig.json")
        << R"({"consumer_key":"SECRET-CK","consumer_secret":"SECRET-CS",)"
           R"("access_token_key":"SECRET-TK","access_token_secret":"SECRET-TS"})";
  }
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::vector<SentRequest> sent;
  std::istringstream in("0\n");
  std::ostringstream out, err;
  int status = runFlockscope(in, out, FetchReporter{err},
                             std::make_unique<FakeTransport>(
                                 [](std::size_t, const std::string&) { return ok("[]"); }, &sent));
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(),
            "---------------\n\033[36;1mFlockscope initialized\n\033[0mReading twitterConfig.json "
            "file\ntwitterConfig.json read comlete\nconnecting to twitter api --> connection "
            "successfull\n---------------\nPlease select command number" +
                std::string(kMenu) + "selected 0 - exit script\n");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(err.str(), "");
}

TEST_F(StartUpTest, MissingFileStillBuildsAClient) {
  std::ostringstream out;
  std::vector<SentRequest> sent;
  TwitterClient client = readConfigTokensAndConnect(
      out,
      std::make_unique<FakeTransport>([](std::size_t, const std::string&) { return ok("[]"); },
                                      &sent),
      dir_ / "twitterConfig.json");
  EXPECT_EQ(out.str(), "error: open " + (dir_ / "twitterConfig.json").string() +
                           ": No such file or directory\ntwitterConfig.json read comlete\n"
                           "connecting to twitter api --> connection successfull\n");
  EXPECT_TRUE(sent.empty());
  client.fetchTimelinePage({"x", 200, 0});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].authorization.find("oauth_consumer_key=\"\""), std::string::npos);
}

}  // namespace
}  // namespace flockscope
