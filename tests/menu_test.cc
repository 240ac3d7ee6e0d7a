// Start-up and the command menu.
#include "run/menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "api/twitterClientV2.h"
#include "fakeTransport.h"
#include "readConfigTokensAndConnect.h"
#include "store/postStore.h"
#include "tempDir.h"

namespace flockscope {
namespace {

// Runs the menu, and the whole start-up, on scripted input and fake transports, and compares what
// was printed with the exact text expected. The helpers play one session and hand back what it
// left behind: output, errors, status and the requests sent. A session ends with status 3 after
// option 0, 0 at end of input and 1 when standard output cannot be written. The store test runs
// several sessions over one store against a small fake of the version 2 service. The start-up
// tests switch the process's working directory to a temporary one and must switch it back.
constexpr char kMenu[] = "\n\t1 - Analyze username\n\t0 - Exit script\noption to select: ";

struct Session {
  std::string out;
  std::string err;
  int status;
  std::vector<SentRequest> sent;
};

// The default script answers each request with an empty list, so an analysis ends after one
// request with the line that the user has no tweets.
Session runMenuOn(
    const std::string& input,
    FakeTransport::Script script = [](std::size_t, const std::string&) { return ok("[]"); }) {
  // Declared before the client because the transport writes to s.sent through a pointer, so the
  // session must outlive it.
  Session s;
  FakeClock clock;
  TwitterClient client({}, std::make_unique<FakeTransport>(std::move(script), &s.sent), clock);
  std::istringstream in(input);
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  s.status = runMenu(client, clock, newcommand, {}, Console{out, err});
  s.out = out.str();
  s.err = err.str();
  return s;
}

// A string stream does not echo what is typed, so the text after the name prompt follows on the
// same line. The @ is fixed text: a name entered as @x appears as @@x.
std::string echo(const std::string& name) {
  return "selected 1 - Analyze username\nenter username: @user selected: \033[36;1m@" + name +
         "\n\033[0m-----------------------\n";
}

std::string noTweets(const std::string& name) {
  return echo(name) + "User @" + name + " does not have tweets\n";
}

// Each return to the prompt adds one more copy of the menu, so 3 followed by 0 holds it twice.
// Option 0 ends the session at once and leaves later input unread.
TEST(MenuTest, InputsAndTheirLines) {
  // A std::string, so that the rows can join literals to it with +, which two character arrays do
  // not allow.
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
  // Shows that the recorder does see requests, so the empty list above means something: bob and
  // the empty name cost one request each.
  EXPECT_EQ(runMenuOn("1\nbob\n1\n\n0\n").sent.size(), 2u);
}

// Running out of memory ends the analysis, not the program.
TEST(MenuTest, AnalysisOutOfMemoryIsOneErrorLineAndTheMenuComesBack) {
  // The script gets the number of the request, counted from zero. Only jack's request fails, so
  // bob's analysis shows that nothing of the failure carries over.
  Session s = runMenuOn("1\njack\n1\nbob\n0\n", [](std::size_t i, const std::string&) {
    if (i == 0) throw std::bad_alloc();
    return ok("[]");
  });
  EXPECT_EQ(s.status, 3);
  EXPECT_EQ(s.err, "error: out of memory\n");
  // Jack's part stops after the echo, and the menu follows directly without a result line.
  EXPECT_EQ(s.out, std::string(kMenu) + echo("jack") + kMenu + noTweets("bob") + kMenu +
                       "selected 0 - exit script\n");
  // The request that threw is counted as well.
  EXPECT_EQ(s.sent.size(), 2u);
}

// A version 2 service: each name's user id, each user id's posts, newest
// first, served within the request's since_id and until_id.
struct ServiceV2 {
  // Looked up with at(), which throws for a name that a test has not entered here.
  std::map<std::string, std::int64_t> ids;                  // by username
  std::map<std::int64_t, std::vector<std::int64_t>> posts;  // by user id

  // Reads the digits after "key=" and stops at the first other character, so since_id=5&until_id=9
  // gives 5 for since_id. A missing key gives 0. The search is by substring, so a key must not be
  // the tail of another parameter's name.
  static std::int64_t parameter(const std::string& url, const std::string& key) {
    std::size_t at = url.find(key + "=");
    if (at == std::string::npos) return 0;
    std::int64_t value = 0;
    std::from_chars(url.data() + at + key.size() + 1, url.data() + url.size(), value);
    return value;
  }

  Result<HttpReply> answer(const std::string& url) const {
    const std::string lookup = "https://api.twitter.com/2/users/by/username/";
    // Must come before the timeline case, because a lookup address also begins with the shorter
    // users prefix and would be read as a user id.
    if (url.starts_with(lookup)) {
      std::string name = url.substr(lookup.size());
      return ok(R"({"data":{"id":")" + std::to_string(ids.at(name)) +
                R"(","name":"N","username":")" + name + "\"}}");
    }
    const std::string users = "https://api.twitter.com/2/users/";
    std::int64_t id = 0;
    // Parsing stops at the slash after the id, so the rest of the path and the query do not
    // matter.
    std::from_chars(url.data() + users.size(), url.data() + url.size(), id);
    std::int64_t since = parameter(url, "since_id"), until = parameter(url, "until_id");
    std::string body = R"({"data":[)";
    bool first = true;
    for (std::int64_t post : posts.at(id)) {
      // Both bounds are exclusive: with since 5 and until 9, posts 5 and 9 are left out and 8 is
      // served. An until of 0 means no upper bound.
      if (post <= since || (until != 0 && post >= until)) continue;
      if (!first) body += ',';
      first = false;
      body += R"({"id":")" + std::to_string(post) +
              R"(","text":"hello","created_at":"2020-12-21T22:10:32.000Z"})";
    }
    return ok(body + "]}");
  }
};

// The menu's option 1 on `name` with the version 2 client over `service`,
// kept in `store`: the line that counts the report's posts, and the user
// ids whose timelines were asked for.
std::pair<std::string, std::vector<std::string>> analyzeFromMenuV2(const ServiceV2& service,
                                                                   PostStore& store,
                                                                   const std::string& name) {
  // Like the service that the script captures by reference, this must outlive the client, whose
  // transport records into it.
  std::vector<SentRequest> sent;
  FakeClock clock;
  TwitterClientV2 client(
      {BearerToken{"t"}},
      std::make_unique<FakeTransport>(
          [&service](std::size_t, const std::string& url) { return service.answer(url); }, &sent),
      clock);
  // The closing 0 makes status 3 the expected end of the session.
  std::istringstream in("1\n" + name + "\n0\n");
  std::ostringstream out, err;
  LineReader newcommand(in, out);
  EXPECT_EQ(runMenu(client, clock, newcommand, {}, Console{out, err}, &store), 3);
  EXPECT_EQ(err.str(), "");
  std::string text = out.str();
  std::size_t total = text.find("Total of ");
  std::vector<std::string> timelines;
  for (const SentRequest& request : sent) {
    // Picks out timeline requests, with or without a query, and skips the name lookup. Cutting at
    // /tweets makes different pages of one user compare equal.
    if (request.url.ends_with("/tweets") || request.url.find("/tweets?") != std::string::npos) {
      timelines.push_back(request.url.substr(0, request.url.find("/tweets")));
    }
  }
  // An empty string stands for a report without the line, since substr would throw if it were
  // given npos.
  return {total == std::string::npos ? "" : text.substr(total, text.find('\n', total) - total),
          timelines};
}

std::vector<std::int64_t> storedIds(PostStore& store, const std::string& name) {
  Result<std::vector<Tweet>> stored = store.newest(name, 1000, false);
  // ASSERT_TRUE returns without a value and so cannot be used in this function; the test for
  // success below keeps a failed result from being dereferenced.
  EXPECT_TRUE(stored);
  std::vector<std::int64_t> ids;
  if (stored) {
    for (const Tweet& tweet : *stored) ids.push_back(tweet.id);
  }
  return ids;
}

// An account read from the menu, renamed, and its name taken by another
// user: the menu stores each page under the user id it was read for, so
// the name's new owner is reported without the old owner's posts, and the
// old owner's posts follow it to its new name.
TEST(MenuTest, AReusedNameKeepsTheTwoAccountsApartInTheStore) {
  // Every post of the new owner has a higher id than those of the old one, so the two sets cannot
  // be confused in the lists compared below.
  constexpr std::int64_t kOld = 1334262736497770000, kNew = kOld + 1000;
  TempDir dir;
  Result<PostStore> opened = PostStore::open(dir / "posts.db");
  ASSERT_TRUE(opened);
  PostStore store = std::move(*opened);
  const std::string users = "https://api.twitter.com/2/users/";

  ServiceV2 before{.ids = {{"jack", 11}}, .posts = {{11, {kOld + 2, kOld + 1}}}};
  auto [first, first_asked] = analyzeFromMenuV2(before, store, "jack");
  EXPECT_EQ(first, "Total of 2 tweets analyzed");
  EXPECT_EQ(first_asked, std::vector<std::string>{users + "11"});

  // jack is now jill; user 22 took the name jack.
  ServiceV2 after{.ids = {{"jill", 11}, {"jack", 22}},
                  .posts = {{11, {kOld + 2, kOld + 1}}, {22, {kNew + 3, kNew + 2, kNew + 1}}}};
  auto [second, second_asked] = analyzeFromMenuV2(after, store, "jack");
  EXPECT_EQ(second, "Total of 3 tweets analyzed");
  // The loop below passes on an empty list, so at least one timeline request is required first.
  // Their number is left open.
  ASSERT_FALSE(second_asked.empty());
  for (const std::string& asked : second_asked) EXPECT_EQ(asked, users + "22");
  // The old owner's two posts were stored while the name was jack, yet they must not appear under
  // it now.
  EXPECT_EQ(storedIds(store, "jack"), (std::vector<std::int64_t>{kNew + 3, kNew + 2, kNew + 1}));

  // User 11's posts are in the store from the first session, and the service still offers them. A
  // total of 2 and not 4 shows that each is counted once.
  auto [third, third_asked] = analyzeFromMenuV2(after, store, "jill");
  EXPECT_EQ(third, "Total of 2 tweets analyzed");
  EXPECT_EQ(storedIds(store, "jill"), (std::vector<std::int64_t>{kOld + 2, kOld + 1}));
}

class StartUpTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one has its own directory and
  // credentials file.
  TempDir dir_;
};

TEST_F(StartUpTest, BannerSetUpAndFirstPrompt) {
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before start-up reads it.
    std::ofstream(dir_ / "twitterConfig.json")
        << R"({"consumer_key":"SECRET-CK","consumer_secret":"SECRET-CS",)"
           R"("access_token_key":"SECRET-TK","access_token_secret":"SECRET-TS"})";
  }
  auto cwd = std::filesystem::current_path();
  // Start-up finds twitterConfig.json through the working directory, which belongs to the whole
  // process and is restored as soon as the run is over.
  std::filesystem::current_path(dir_.path());
  std::vector<SentRequest> sent;
  FakeClock clock;
  std::istringstream in("0\n");
  std::ostringstream out, err;
  int status = runFlockscope(in, Console{out, err},
                             std::make_unique<FakeTransport>(
                                 [](std::size_t, const std::string&) { return ok("[]"); }, &sent),
                             Settings{}, clock);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, 3);
  // Comparing the whole output also shows that none of the credential values are printed.
  EXPECT_EQ(out.str(),
            "---------------\n\033[36;1mFlockscope initialized\n\033[0mReading twitterConfig.json "
            "file\ntwitterConfig.json read comlete\nconnecting to twitter api --> connection "
            "successfull\n---------------\nPlease select command number" +
                std::string(kMenu) + "selected 0 - exit script\n");
  // The connection message appears although no request has been made.
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(err.str(), "");
}

// Keeps what had been written at each flush.
class FlushRecorder : public std::stringbuf {
 public:
  std::vector<std::string> flushed;

 protected:
  // A flush of the stream ends up here. Each entry holds everything written so far, not just what
  // is new since the last flush, and returning 0 reports success so that the stream stays usable.
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

TEST_F(StartUpTest, BannerIsFlushedBeforeTheCredentialsFileIsRead) {
  // An empty object is enough for start-up to go on without any credentials.
  std::ofstream(dir_ / "twitterConfig.json") << "{}";
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::vector<SentRequest> sent;
  FakeClock clock;
  std::istringstream in("0\n");
  FlushRecorder recorder;
  std::ostream out(&recorder);
  std::ostringstream err;
  runFlockscope(in, Console{out, err},
                std::make_unique<FakeTransport>(
                    [](std::size_t, const std::string&) { return ok("[]"); }, &sent),
                Settings{}, clock);
  std::filesystem::current_path(cwd);
  // An assertion that returns, because front() on an empty vector is undefined.
  ASSERT_FALSE(recorder.flushed.empty());
  // The first flush must already hold the line that announces the reading, and nothing that is
  // printed after it.
  EXPECT_EQ(recorder.flushed.front(),
            "---------------\n\033[36;1mFlockscope initialized\n\033[0mReading twitterConfig.json "
            "file\n");
}

// Takes the first `room` bytes, then fails every write as a full disk does.
class FullDevice : public std::streambuf {
 public:
  explicit FullDevice(std::size_t room) : room_(room) {}
  std::string written;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Takes what still fits: with room for 10 and 8 written, a write of 5 takes 2. The subtraction
    // cannot wrap because written does not grow past room_.
    std::size_t taken = std::min(static_cast<std::size_t>(n), room_ - written.size());
    written.append(s, taken);
    // The expected error line takes its reason from errno, and the short count returned below
    // makes the stream go bad.
    if (taken < static_cast<std::size_t>(n)) errno = ENOSPC;
    return static_cast<std::streamsize>(taken);
  }
  // No put area is set, so single characters arrive here one by one and go through xsputn to share
  // the same limit. An end-of-file argument carries no character and is answered with success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t room_;
};

// Cuts the output off at chosen points of one session. The failure must be noticed before the next
// costly step, so no request goes out if the echo of the name could not be written.
TEST_F(StartUpTest, StandardOutputThatCannotBeWrittenEndsTheProgramWithStatus1) {
  std::ofstream(dir_ / "twitterConfig.json") << "{}";
  const std::string banner =
      "---------------\n\033[36;1mFlockscope initialized\n\033[0mReading twitterConfig.json "
      "file\n";
  const std::string start =
      banner +
      "twitterConfig.json read comlete\nconnecting to twitter api --> "
      "connection successfull\n---------------\nPlease select command number" +
      kMenu;
  // The pieces build on each other, so each size marks the end of a stage and one byte less fails
  // on that stage's last byte.
  const std::string first = start + noTweets("jack") + kMenu;
  const std::string whole = first + "selected 0 - exit script\n";
  const std::string error = "error: write standard output: No space left on device\n";
  struct Case {
    // After start, the line for option 1 takes 30 bytes and the name prompt 17, so 40 more falls
    // inside the prompt. The echo up to its row of dashes ends at 79, so 80 more fails within that
    // row.
    std::size_t room;  // bytes standard output takes before it fails
    int status;
    std::string err;
    std::size_t requests;
  } cases[] = {
      {0, 1, error, 0},                  // the banner
      {banner.size() - 1, 1, error, 0},  // its last byte
      {start.size() - 1, 1, error, 0},   // the first menu
      {start.size() + 40, 1, error, 0},  // the prompt for a name
      {start.size() + 80, 1, error, 0},  // the echo of the name, before the fetch
      {first.size() - 1, 1, error, 1},   // the menu after the analysis
      {whole.size() - 1, 1, error, 1},   // the last line
      {whole.size(), 3, "", 1},
  };
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  for (const Case& c : cases) {
    // Each row gets its own request list, clock, input and device, so a failure in one cannot
    // affect the next.
    std::vector<SentRequest> sent;
    FakeClock clock;
    std::istringstream in("1\njack\n0\n");
    FullDevice device(c.room);
    std::ostream out(&device);
    std::ostringstream err;
    int status = runFlockscope(in, Console{out, err},
                               std::make_unique<FakeTransport>(
                                   [](std::size_t, const std::string&) { return ok("[]"); }, &sent),
                               Settings{}, clock);
    EXPECT_EQ(status, c.status) << c.room;
    EXPECT_EQ(err.str(), c.err) << c.room;
    EXPECT_EQ(sent.size(), c.requests) << c.room;
    // What got through must be an exact prefix of the full output, with nothing skipped or
    // repeated at the point of failure.
    EXPECT_EQ(device.written, whole.substr(0, c.room)) << c.room;
  }
  // Reached even when a row fails, because the loop uses EXPECT, which does not leave the test.
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace flockscope
