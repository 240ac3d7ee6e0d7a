// Start-up and the command menu.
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
  s.status = runMenu(client, newcommand, Console{out, err});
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
  int status = runFlockscope(in, Console{out, err},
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

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

TEST_F(StartUpTest, BannerIsFlushedBeforeTheCredentialsFileIsRead) {
  std::ofstream(dir_ / "twitterConfig.json") << "{}";
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::vector<SentRequest> sent;
  std::istringstream in("0\n");
  FlushRecorder recorder;
  std::ostream out(&recorder);
  std::ostringstream err;
  runFlockscope(in, Console{out, err},
                std::make_unique<FakeTransport>(
                    [](std::size_t, const std::string&) { return ok("[]"); }, &sent));
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(recorder.flushed.empty());
  EXPECT_EQ(recorder.flushed.front(),
            "---------------\n\033[36;1mFlockscope initialized\n\033[0mReading twitterConfig.json "
            "file\n");
}

}  // namespace
}  // namespace flockscope
