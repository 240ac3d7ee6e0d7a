// The progress line of a long read: shown only when enabled, first once the
// read has taken a second, then at most four times a second, erased when it
// goes; the readers of an archive and of saved statuses tell it through the
// seam of their thread, and nothing when no line is made.
#include "output/readProgressLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fakeTransport.h"
#include "sources/readArchive.h"
#include "sources/readSavedTimeline.h"

namespace flockscope {
namespace {

TEST(ReadProgressLineTest, ShownAfterASecondAtMostFourTimesASecondAndErased) {
  // (milliseconds since the start, bytes and posts more read): whether the
  // line is drawn then, and as what.
  struct Step {
    std::int64_t at;
    std::uint64_t bytes, posts;
    std::string drawn;  // empty: nothing written
  };
  const std::string erase = "\r\033[K";
  const Step steps[] = {
      {0, 1 << 20, 10, ""},
      {999, 1 << 20, 10, ""},
      {1000, 1 << 20, 10, "\rreading @al\\x1bce: 30 posts, 3.0 of 10.0 MiB\u2026\033[K"},
      {1100, 0, 1, ""},
      {1249, 0, 1, ""},
      {1250, 0, 1, "\rreading @al\\x1bce: 33 posts, 3.0 of 10.0 MiB\u2026\033[K"},
      {1251, 1 << 19, 0, ""},
      {4000, 0, 0, "\rreading @al\\x1bce: 33 posts, 3.5 of 10.0 MiB\u2026\033[K"},
  };
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    FakeClock clock(5000);
    std::ostringstream err;
    {
      ReadProgressLine line(err, enabled, clock);
      line.expect(10 << 20);
      line.account(
          "al\x1B"
          "ce");
      for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        clock.sleepUntil(5000 + step.at);
        err.str("");
        line.read(step.bytes, step.posts);
        EXPECT_EQ(err.str(), enabled ? step.drawn : "");
      }
      err.str("");
    }
    EXPECT_EQ(err.str(), enabled ? erase : "") << "erased when it goes";
  }
  // A line never drawn is never erased; one without a size or a name says
  // what it knows.
  FakeClock clock;
  std::ostringstream err;
  {
    ReadProgressLine line(err, true, clock);
    line.read(100, 1);
    EXPECT_EQ(err.str(), "");
  }
  EXPECT_EQ(err.str(), "");
  {
    ReadProgressLine line(err, true, clock);
    clock.sleepUntil(clock.nowMilliseconds() + 1000);
    line.read(3 << 20, 1);
  }
  EXPECT_EQ(err.str(), "\rreading: 1 post, 3.0 MiB\u2026\033[K" + erase);
}

// Counts what the readers tell.
struct Tally : ReadProgress {
  std::uint64_t bytes = 0, expected = 0, posts = 0;
  std::vector<std::string> accounts;
  void read(std::uint64_t more_bytes, std::uint64_t more_posts) override {
    bytes += more_bytes;
    posts += more_posts;
  }
  void expect(std::uint64_t more) override { expected += more; }
  void account(std::string_view name) override { accounts.emplace_back(name); }
};

TEST(ReadProgressLineTest, AnArchiveReaderTellsWhatItReads) {
  std::string posts = "window.YTD.tweets.part0 = [";
  for (int i = 0; i < 3000; ++i) {
    posts += std::string(i ? "," : "") + R"({"tweet":{"id_str":")" + std::to_string(i + 1) +
             R"(","full_text":")" + std::string(200, 'x') + R"("}})";
  }
  posts += "]";
  const std::string manifest =
      R"(window.__THAR_CONFIG = {"userInfo":{"userName":"Told"},)"
      R"("dataTypes":{"tweets":{"files":[{"fileName":"data/tweets.js"}]}}})";
  ArchiveFiles files = {{"data/manifest.js", manifest}, {"data/tweets.js", posts}};
  Tally tally;
  {
    ReadProgressScope scope(tally);
    ASSERT_TRUE(readArchiveFiles("a.zip", files).has_value());
  }
  EXPECT_EQ(tally.posts, 3000u);
  EXPECT_EQ(tally.bytes, posts.size() + manifest.size());
  EXPECT_EQ(tally.expected, posts.size() + manifest.size());
  EXPECT_EQ(tally.accounts, std::vector<std::string>{"Told"});
  // Out of the scope, nothing is told.
  ASSERT_TRUE(readArchiveFiles("a.zip", files).has_value());
  EXPECT_EQ(tally.posts, 3000u);
}

TEST(ReadProgressLineTest, ASavedStatusesReaderTellsWhatItReads) {
  const std::string line =
      R"({"id":1,"user":{"screen_name":"a"},"text":"one","created_at":"x","source":""})";
  const std::string text = line + "\n\n" + line + "\n  \n" + line;  // blank lines are no posts
  std::istringstream in(text);
  Tally tally;
  {
    ReadProgressScope scope(tally);
    readSavedTimeline(in, "saved.jsonl");
  }
  // A stream that can be read again is read twice: the ids first, then the
  // posts.
  EXPECT_EQ(tally.posts, 3u);
  EXPECT_EQ(tally.bytes, 2 * 3 * (line.size() + 1));
  EXPECT_EQ(tally.expected, 2 * text.size());
}

}  // namespace
}  // namespace flockscope
