// Batch mode: the credentials check, the output of each account, the exit
// status.
#include "run/batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakeTransport.h"
#include "tempDir.h"

namespace flockscope {
namespace {

// Runs whole batches through runBatch with a scripted transport and a fake clock, then checks what
// a user would see: the exit status, the text on both streams and the requests sent. The fixture's
// run() sets up the credentials file and the command line, and returns it all as an Outcome. The
// scripts choose an answer from the URL, telling accounts apart by its screen_name and pages by
// its max_id. kCredentials holds all four keys the credentials check asks for, so runs with it get
// as far as sending.
constexpr char kCredentials[] =
    R"({"consumer_key":"ck","consumer_secret":"cs","access_token_key":"tk","access_token_secret":"ts"})";

class BatchTest : public ::testing::Test {
 protected:
  // What one run left behind. The transport fills `sent` through a pointer while the batch runs,
  // so the Outcome has to outlive the transport.
  struct Outcome {
    int status;
    std::string out, err;
    std::vector<SentRequest> sent;
  };

  // Runs a batch of `names` with the credentials file holding `config`.
  // With `latest_first` the exchanges under way end in the reverse order of
  // their start, as concurrent ones may.
  Outcome run(
      std::vector<std::string> names, const std::string& config, bool json = false,
      FakeTransport::Script script = [](std::size_t, const std::string&) { return ok("[]"); },
      bool latest_first = false) {
    std::filesystem::path path = dir_ / "k.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // runBatch starts. Opening it truncates, so a second run in the same test replaces the
    // credentials of the first.
    std::ofstream(path) << config;
    CommandLine line;
    line.names = std::move(names);
    line.settings.format = json ? Format::kJson : Format::kText;
    line.settings.config = path;
    Outcome outcome;
    std::ostringstream out, err;
    FakeClock clock;
    outcome.status = runBatch(
        line, Console{out, err, false, kNoColors},
        std::make_unique<FakeTransport>(std::move(script), &outcome.sent, latest_first), clock);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // GoogleTest builds a new fixture object for each test, so a k.json written by one test is not
  // found by the next.
  TempDir dir_;
};

// An empty key and an absent one are reported alike: consumer_secret is "" and access_token_key is
// not there, and the message names both but neither of the two good keys.
TEST_F(BatchTest, IncompleteCredentialsSendNothing) {
  Outcome empty =
      run({"jack"}, R"({"consumer_key":"ck","consumer_secret":"","access_token_secret":"ts"})");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "error: " + (dir_ / "k.json").string() +
                           ": missing or empty credentials: consumer_secret, access_token_key\n");
  EXPECT_TRUE(empty.sent.empty());

  // A file that is not valid JSON counts as one with no keys, so the message lists all four.
  Outcome broken = run({"jack"}, "{");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("consumer_key, consumer_secret, access_token_key, "
                            "access_token_secret"),
            std::string::npos);
  EXPECT_TRUE(broken.sent.empty());
}

TEST_F(BatchTest, EachAccountInOrderAndTheExitStatus) {
  // @a has one status, b none, c fails.
  auto script = [](std::size_t, const std::string& url) -> Result<HttpReply> {
    if (url.ends_with("screen_name=a")) return ok(pageWithIds({1}));
    if (url.find("screen_name=a") != std::string::npos) return ok("[]");
    if (url.ends_with("screen_name=b")) return ok("[]");
    return answer(500, "");
  };
  Outcome text = run({"@a", " b ", "c"}, kCredentials, false, script);
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(text.out.starts_with("user selected: @a\n-----------------------\nWord frequency"))
      << text.out;
  EXPECT_NE(text.out.find("User @a analysis finished\nuser selected: @b\n"
                          "-----------------------\nUser @b does not have tweets\n"
                          "user selected: @c\n-----------------------\n"
                          "User @c does not have tweets\n"),
            std::string::npos)
      << text.out;
  EXPECT_TRUE(text.out.ends_with("User @c does not have tweets\n"));
  EXPECT_EQ(text.err, "error: HTTP status 500\n");
  EXPECT_EQ(text.sent.size(), 4u);

  Outcome json = run({"a", "c"}, kCredentials, true, script);
  EXPECT_EQ(json.status, 1);
  std::istringstream lines(json.out);
  std::string first, second, rest;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_TRUE(first.starts_with(R"({"screen_name":"a","tweets":1,)")) << first;
  // The activity's members follow the report's.
  EXPECT_NE(first.find(R"("error":null,"time_zone":"UTC",)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("content_words":[],"busiest_weekday":)"), std::string::npos) << first;
  EXPECT_TRUE(second.starts_with(R"({"screen_name":"c","tweets":0,)")) << second;
  EXPECT_NE(second.find(R"("error":"HTTP status 500","time_zone":"UTC",)"), std::string::npos)
      << second;
  EXPECT_FALSE(std::getline(lines, rest));

  // No failure, even for an account without tweets: status 0.
  EXPECT_EQ(run({"a", "b"}, kCredentials, false, script).status, 0);
}

// Accounts whose exchanges end out of order still print in argument order,
// each page chained to the one before; three pages of a, one of b (whose
// second page fails), none of c.
TEST_F(BatchTest, OutputInArgumentOrderWhateverOrderAnswersCome) {
  // Near the top of the int64 range and far beyond 2^53, so an id that passed through a double
  // would lose its last digits and break the max_id checks below.
  constexpr std::int64_t kTop = 9000000000000000000;
  auto script = [](std::size_t, const std::string& url) -> Result<HttpReply> {
    bool first_page = url.find("max_id=") == std::string::npos;
    if (url.ends_with("screen_name=b")) {
      return first_page ? ok(pageWithIds({7, 6})) : answer(503, "");
    }
    if (!url.ends_with("screen_name=a")) return ok("[]");
    std::size_t at = url.find("max_id=");
    // The 7 skips "max_id=", and stoll stops at the first character that is not a digit, so the
    // rest of the URL does no harm.
    std::int64_t last = at == std::string::npos ? kTop : std::stoll(url.substr(at + 7));
    // Each page spans 201 ids and the next starts at the lowest id of the one before: kTop to kTop
    // - 200, then kTop - 200 to kTop - 400, and so on. Three pages share two ids, so 603 statuses
    // count as 601.
    return ok(pageWithIds(idsDownTo(last - 200, 201)));
  };
  for (bool json : {false, true}) {
    Outcome in_order = run({"a", "b", "c"}, kCredentials, json, script);
    Outcome reversed = run({"a", "b", "c"}, kCredentials, json, script, true);
    EXPECT_EQ(reversed.out, in_order.out);
    EXPECT_EQ(reversed.err, in_order.err);
    EXPECT_EQ(reversed.err, "error: HTTP status 503\n");
    EXPECT_EQ(reversed.status, 1);
    EXPECT_EQ(reversed.sent.size(), 6u);  // a three times, b twice, c once
    EXPECT_NE(reversed.out.find(json ? R"("screen_name":"a","tweets":601)"
                                     : "Total of 601 tweets analyzed"),
              std::string::npos)
        << reversed.out;
    std::vector<std::string> a_urls;
    for (const SentRequest& r : reversed.sent) {
      if (r.url.ends_with("screen_name=a")) a_urls.push_back(r.url);
    }
    // Fatal, because the lines below index the second and third URL.
    ASSERT_EQ(a_urls.size(), 3u);
    EXPECT_NE(a_urls[1].find("max_id=" + std::to_string(kTop - 200)), std::string::npos);
    EXPECT_NE(a_urls[2].find("max_id=" + std::to_string(kTop - 400)), std::string::npos);
  }
}

// Accounts on other networks need no credentials: a batch of them alone
// reads no file, and one that names an X account too still needs them.
TEST_F(BatchTest, OnlyAnXAccountNeedsTheCredentials) {
  auto script = [](std::size_t, const std::string& url) -> Result<HttpReply> {
    if (url.find("getProfile") != std::string::npos) {
      return ok(R"({"did":"did:plc:alice","handle":"alice.bsky.social"})");
    }
    if (url.find("getAuthorFeed") != std::string::npos) return ok(R"({"feed":[]})");
    return ok(pageWithIds({5}));
  };
  Outcome bluesky = run({"alice.bsky.social"}, "{", true, script);
  EXPECT_EQ(bluesky.status, 0) << bluesky.err;
  EXPECT_EQ(bluesky.err, "");
  ASSERT_EQ(bluesky.sent.size(), 2u);
  EXPECT_EQ(bluesky.sent[0].url,
            "https://public.api.bsky.app/xrpc/app.bsky.actor.getProfile?actor=alice.bsky.social");
  EXPECT_EQ(bluesky.sent[0].authorization, "");
  EXPECT_NE(bluesky.out.find(R"("screen_name":"alice.bsky.social","tweets":0)"), std::string::npos)
      << bluesky.out;

  Outcome mixed = run({"alice.bsky.social", "jack"}, "{", true, script);
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.err.find("missing or empty credentials"), std::string::npos) << mixed.err;
  EXPECT_TRUE(mixed.sent.empty());

  Outcome both = run({"jack", "alice.bsky.social"}, kCredentials, true, script);
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.sent.size(), 4u);
  EXPECT_NE(both.out.find(R"("screen_name":"jack","tweets":1)"), std::string::npos) << both.out;
  EXPECT_LT(both.out.find(R"("screen_name":"jack")"),
            both.out.find(R"("screen_name":"alice.bsky.social")"));
}

// An HTML page bound for a terminal is still written there, with a word on
// standard error of where it is meant to go; nothing is said otherwise.
TEST(HtmlOnTerminalTest, OnlyAPageForATerminalIsNoted) {
  struct Case {
    Format format;
    std::optional<std::filesystem::path> output;
    bool stdout_is_terminal;
    bool noted;
  } cases[] = {
      {Format::kHtml, std::nullopt, true, true},  {Format::kHtml, std::nullopt, false, false},
      {Format::kHtml, "page.html", true, false},  {Format::kText, std::nullopt, true, false},
      {Format::kJson, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    CommandLine line;
    line.names = {"a"};
    line.settings.format = c.format;
    line.output = c.output;
    std::ostringstream err;
    noteHtmlOnTerminal(line, c.stdout_is_terminal, err);
    std::string label = std::to_string(static_cast<int>(c.format)) + (c.output ? " -o" : "") +
                        (c.stdout_is_terminal ? " terminal" : "");
    if (c.noted) {
      EXPECT_EQ(err.str(),
                "note: the HTML page is meant for -o FILE or a redirection (> FILE); it is written "
                "to the terminal as asked\n")
          << label;
    } else {
      EXPECT_EQ(err.str(), "") << label;
    }
  }
}

}  // namespace
}  // namespace flockscope
