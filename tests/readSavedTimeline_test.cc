// Reading of saved statuses, one JSON object a line, grouped by account.
#include "sources/readSavedTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "tweetPrint.h"

namespace flockscope {
namespace {

// Feeds readSavedTimeline text built in memory and compares the accounts and failures it returns.
// The builders make status lines, some to an exact length, so that a test can state which ids must
// survive and which line number each failure must carry. A line that cannot be used adds a failure
// and reading goes on with the next, which is why good statuses are placed after bad ones. Other
// tests press on the line limit and on the joins between the pieces the reader takes.
std::string status(const std::string& name, const std::string& id, const std::string& extra = "") {
  return R"({"id":)" + id + R"(,"id_str":")" + id + R"(","user":{"screen_name":")" + name +
         R"("},"created_at":"Thu Dec 10 20:53:00 +0000 2015","source":"<a href=\"u\">web</a>")" +
         extra + "}";
}

// The record of a status() of `id` and `text`.
Tweet savedPost(std::int64_t id, std::string text) {
  using namespace std::chrono;
  Tweet post;
  post.id = id;
  post.text = std::move(text);
  post.created_at = "Thu Dec 10 20:53:00 +0000 2015";
  post.time = sys_days{2015y / 12 / 10} + 20h + 53min;
  post.source = "<a href=\"u\">web</a>";
  return post;
}

// Keeps the order of the tweets, so comparing with a list checks sorting and the dropping of
// repeats as well as membership.
std::vector<std::int64_t> idsOf(const AccountPosts& account) {
  std::vector<std::int64_t> ids;
  for (const Tweet& tweet : account.tweets) ids.push_back(tweet.id);
  return ids;
}

TEST(ReadSavedTimelineTest, GroupsByAccountNewestFirst) {
  std::string long_text(200000, 'w');
  std::istringstream in(
      status("Alice", "5", R"(,"full_text":"five","text":"cut")") + "\n" +
      status("bob", "7", R"(,"text":"only text")") + "\n" +
      "   \r\n" +  // blank: skipped, but counted
      status("ALICE", "9", R"(,"full_text":")" + long_text + "\"") + "\r\n" +
      status("alice", "5", R"(,"full_text":"again")") + "\n" +
      R"({"id_str":"12","id":12,"user":{"screen_name":"bob"},"full_text":null,"text":"t"})");
  SavedTimelines saved = readSavedTimeline(in, "saved.jsonl");
  EXPECT_TRUE(saved.failures.empty());
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.accounts[0].screen_name, "Alice");
  EXPECT_EQ(saved.accounts[0].tweets,
            (std::vector<Tweet>{savedPost(9, long_text), savedPost(5, "five")}));
  EXPECT_EQ(saved.accounts[1].screen_name, "bob");
  Tweet without_time = savedPost(12, "t");
  without_time.created_at.clear();
  without_time.time.reset();
  without_time.source.clear();
  without_time.source_form = SourceForm::kAbsent;  // no source, no client
  EXPECT_EQ(saved.accounts[1].tweets,
            (std::vector<Tweet>{without_time, savedPost(7, "only text")}));

  EXPECT_EQ(saved.find("aLiCe"), &saved.accounts[0]);
  EXPECT_EQ(saved.find("BOB"), &saved.accounts[1]);
  EXPECT_EQ(saved.find("carol"), nullptr);
}

// Copies of one post in a file merge as the store merges reads: the first
// copy's members stay, what it lacked is filled in, the higher counts kept.
TEST(ReadSavedTimelineTest, CopiesOfAPostMerge) {
  std::istringstream in(
      status("alice", "5", R"(,"text":"cut","favorite_count":3,"retweet_count":9)") + "\n" +
      status("alice", "6", R"(,"text":"six")") + "\n" +
      status("alice", "5",
             R"(,"full_text":"the whole","favorite_count":7,"retweet_count":2,"lang":"en")"));
  SavedTimelines saved = readSavedTimeline(in, "saved.jsonl");
  ASSERT_EQ(saved.accounts.size(), 1u);
  Tweet five = savedPost(5, "cut");
  five.likes = 7;
  five.reposts = 9;
  five.lang = "en";
  EXPECT_EQ(saved.accounts[0].tweets, (std::vector<Tweet>{savedPost(6, "six"), five}));
}

TEST(ReadSavedTimelineTest, IdsExactlyFromIdStrOrId) {
  std::istringstream in(R"({"id":1.5,"id_str":"9223372036854775807","user":{"screen_name":"a"}})"
                        "\n"
                        R"({"id":9223372036854775806,"user":{"screen_name":"a"}})");
  SavedTimelines saved = readSavedTimeline(in, "f");
  // An id that is not an integer refuses the line even beside an id_str;
  // without an id_str, id is read exactly up to the int64 maximum.
  ASSERT_EQ(saved.accounts.size(), 1u);
  // A double cannot hold this value and would round it to 9223372036854775808, so the match shows
  // that id was read as an integer.
  EXPECT_EQ(idsOf(saved.accounts[0]), (std::vector<std::int64_t>{9223372036854775806}));
  ASSERT_EQ(saved.failures.size(), 1u);
  EXPECT_EQ(saved.failures[0].message, "f: line 1: id is not an integer in int64 range");
}

TEST(ReadSavedTimelineTest, LinesThatCannotBeReadAreReportedAndSkipped) {
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"[1,2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"{\"id\":1,",
       "not valid JSON (The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc.)"},
      {R"({"id":1,"user":{}})", "no user.screen_name"},
      {R"({"id":1})", "no user.screen_name"},
      {R"({"user":{"screen_name":"a"}})", "no id"},
      {R"({"id_str":"x1","user":{"screen_name":"a"}})", "id_str is not an integer in int64 range"},
      {R"({"id":18446744073709551615,"user":{"screen_name":"a"}})",
       "id is not an integer in int64 range"},
      {R"({"id":1,"user":{"screen_name":"a"},"source":[]})", "member \"source\" is not a string"},
      {R"({"id":1,"user":{"screen_name":"a"},"text":3})", "member \"text\" is not a string"},
  };
  std::string text = status("good", "1") + "\n";
  for (const Case& c : cases) text += c.line + "\n\n";
  text += status("good", "2");
  std::istringstream in(text);
  SavedTimelines saved = readSavedTimeline(in, "in.jsonl");
  ASSERT_EQ(saved.accounts.size(), 1u);
  EXPECT_EQ(idsOf(saved.accounts[0]), (std::vector<std::int64_t>{2, 1}));
  ASSERT_EQ(saved.failures.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Line 1 is the good status; each case is followed by a blank line.
    EXPECT_EQ(saved.failures[i].message,
              "in.jsonl: line " + std::to_string(2 + 2 * i) + ": " + cases[i].reason);
    EXPECT_EQ(saved.failures[i].kind, Failure::Kind::kDecode);
  }
}

// An escaped UTF-16 surrogate that is not half of a pair reads as U+FFFD,
// wherever it stands in a string; a pair reads as its character, and an
// escape that only looks like one (an escaped backslash before "ud800", text
// outside the strings) is left as it is.
TEST(ReadSavedTimelineTest, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct Case {
    std::string text;  // as the line writes it in JSON
    std::string read;  // as the record holds it
  } cases[] = {
      {R"(lone \ud800 high)", "lone " + fffd + " high"},
      {R"(lone \uDFFF low)", "lone " + fffd + " low"},
      {R"(\uDBFF)", fffd},
      {R"(\ud83d\ude00 pair)", "\xF0\x9F\x98\x80 pair"},
      {R"(\ud800\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {R"(\ude00\ud83d)", fffd + fffd},
      {R"(\ud800\u0041)", fffd + "A"},
      {R"(\ud800\n)", fffd + "\n"},
      {R"(\ud800\\ude00)", fffd + "\\ude00"},
      {R"(\\ud800)", "\\ud800"},
      {R"(\\\ud800)", "\\" + fffd},
      {R"(\u00e9\uFFFD\ud7ff\ue000)", "\xC3\xA9" + fffd + "\xED\x9F\xBF\xEE\x80\x80"},
      {R"(\"\ud800\")", "\"" + fffd + "\""},
  };
  std::string text;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text += status("a", std::to_string(i + 1), R"(,"full_text":")" + cases[i].text + "\"") + "\n";
  }
  // In a key, and in the screen name.
  text += R"({"id":100,"user":{"screen_name":"b\udc00"},"x\ud800":1,"text":"k"})";
  std::istringstream in(text);
  SavedTimelines saved = readSavedTimeline(in, "f");
  EXPECT_TRUE(saved.failures.empty()) << saved.failures.front().message;
  const AccountPosts* a = saved.find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->tweets.size(), std::size(cases));
  for (const Tweet& tweet : a->tweets) {
    const Case& c = cases[static_cast<std::size_t>(tweet.id) - 1];
    EXPECT_EQ(tweet.text, c.read) << c.text;
  }
  ASSERT_NE(saved.find("b" + fffd), nullptr);
}

// Outside a string a backslash is no escape: such a line is still refused.
TEST(ReadSavedTimelineTest, SurrogateEscapeOutsideAStringIsNotJson) {
  std::istringstream in(R"({"id":1,"user":{"screen_name":"a"},"text":"t"} \ud800)");
  SavedTimelines saved = readSavedTimeline(in, "f");
  ASSERT_EQ(saved.failures.size(), 1u);
  EXPECT_TRUE(saved.failures[0].message.starts_with("f: line 1: not valid JSON ("))
      << saved.failures[0].message;
}

// A status of account "a" whose line is exactly `bytes` long (its text
// filled with "w").
std::string statusOfLength(const std::string& id, std::size_t bytes) {
  std::string shortest = status("a", id, R"(,"text":"")");
  // The subtraction below is unsigned, so bytes must be no less than the shortest status. ASSERT
  // cannot stand here, as it returns without a value.
  EXPECT_LE(shortest.size(), bytes);
  return status("a", id, R"(,"text":")" + std::string(bytes - shortest.size(), 'w') + "\"");
}

// "[1,1,...]" of `bytes` bytes: the costliest line to parse.
std::string ones(std::size_t bytes) {
  // The 3 in the loop leaves room for one more ",1" and the bracket. For 8 bytes the loop stops at
  // "[1,1,1" (6 + 3 > 8), the bracket makes 7 and one space fills the rest.
  std::string line = "[1";
  while (line.size() + 3 <= bytes) line += ",1";
  line += ']';
  return line + std::string(bytes - line.size(), ' ');
}

// A file made to break the reader, against a line limit: the lines it
// refuses, with their numbers, and the ids of account "a" it keeps.
struct HostileFile {
  std::string label;
  std::string text;
  std::size_t limit;
  std::vector<std::int64_t> ids;
  std::vector<std::string> failures;
};

void expectHostileFiles(const std::vector<HostileFile>& cases) {
  for (const HostileFile& c : cases) {
    std::istringstream in(c.text);
    SavedTimelines saved = readSavedTimeline(in, "f", c.limit);
    std::vector<std::string> failures;
    for (const Failure& failure : saved.failures) failures.push_back(failure.message);
    EXPECT_EQ(failures, c.failures) << c.label;
    const AccountPosts* a = saved.find("a");
    EXPECT_EQ(a != nullptr ? idsOf(*a) : std::vector<std::int64_t>{}, c.ids) << c.label;
  }
}

// What the reader takes of a line at once.
constexpr std::size_t kPiece = 64 << 10;

TEST(ReadSavedTimelineTest, LinesAgainstTheirLimit) {
  expectHostileFiles({
      {"a line of the limit, and one a byte over it",
       statusOfLength("1", 300) + "\n" + statusOfLength("2", 301) + "\n" + status("a", "3"),
       300,
       {3, 1},
       {"f: line 2: longer than 300 bytes"}},
      {"a line over the limit across many pieces, then lines after it",
       status("a", "1") + "\n" + ones(5 * kPiece + 7) + "\n\n" + status("a", "2") + "\n",
       2 * kPiece,
       {2, 1},
       {"f: line 2: longer than 131072 bytes"}},
      {"a last line over the limit without a line end",
       status("a", "1") + "\n" + std::string(3 * kPiece, ' '),
       kPiece,
       {1},
       {"f: line 2: longer than 65536 bytes"}},
      {"only lines over the limit, blank ones too",
       std::string(kPiece + 1, ' ') + "\n" + ones(kPiece + 1) + "\r\n",
       kPiece,
       {},
       {"f: line 1: longer than 65536 bytes", "f: line 2: longer than 65536 bytes"}},
      {"lines ending at the edges of a piece",
       statusOfLength("1", kPiece - 2) + "\n" + statusOfLength("2", kPiece - 1) + "\n" +
           statusOfLength("3", kPiece) + "\n" + statusOfLength("4", 2 * kPiece - 1) + "\n" +
           statusOfLength("5", 2 * kPiece),
       kMaxSavedLineBytes,
       {5, 4, 3, 2, 1},
       {}},
      {"the limit in MiB",
       ones(kMaxSavedLineBytes + 1) + "\n" + status("a", "1"),
       kMaxSavedLineBytes,
       {1},
       {"f: line 1: longer than 16 MiB"}},
  });
}

TEST(ReadSavedTimelineTest, ByteOrderMarksAndIdsOfHostileFiles) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string structure =
      "The JSON document has an improper structure: missing or superfluous commas, braces, "
      "missing keys, etc.";
  expectHostileFiles({
      {"a byte-order mark before the first line",
       bom + status("a", "1") + "\n" + status("a", "2"),
       kMaxSavedLineBytes,
       {2, 1},
       {}},
      {"a byte-order mark before a blank first line",
       bom + "\r\n" + status("a", "1"),
       kMaxSavedLineBytes,
       {1},
       {}},
      {"a byte-order mark on another line, or twice",
       bom + bom + status("a", "1") + "\n" + bom + status("a", "2") + "\n" + status("a", "3"),
       kMaxSavedLineBytes,
       {3},
       {"f: line 1: not valid JSON (" + structure + ")",
        "f: line 2: not valid JSON (" + structure + ")"}},
      {"ids of 0 and below",
       R"({"id":0,"user":{"screen_name":"a"}})"
       "\n"
       R"({"id":-7,"user":{"screen_name":"a"}})"
       "\n"
       R"({"id_str":"000","id":5,"user":{"screen_name":"a"}})"
       "\n"
       R"({"id_str":"-7","user":{"screen_name":"a"}})"
       "\n"
       R"({"id_str":"8","id":-8,"user":{"screen_name":"a"}})",
       kMaxSavedLineBytes,
       {8},
       {"f: line 1: id 0 is not an id", "f: line 2: id -7 is not an id",
        "f: line 3: id_str \"000\" is not an id",
        "f: line 4: id_str is not an integer in int64 range"}},
  });
}

// A line over the limit is not held: reading it takes no more than the
// pieces the reader reads it in, however long it is.
TEST(ReadSavedTimelineTest, ALineOverTheLimitIsPassedOverWhateverItsLength) {
  // A stream of one endless line of "1,", then a line end and a status.
  class Endless : public std::streambuf {
   public:
    Endless(std::size_t bytes, std::string tail) : left_(bytes), tail_(std::move(tail)) {}
    std::size_t served = 0;

   protected:
    // The stream calls this when the buffer is used up: it serves the long line in chunks, then
    // the tail once, then the end of the input.
    int_type underflow() override {
      if (left_ == 0) {
        if (tail_.empty()) return traits_type::eof();
        buffer_ = std::move(tail_);
        // A string that was moved from may hold anything, and the next call takes an empty tail_
        // as the end, so it is cleared explicitly.
        tail_.clear();
      } else {
        // At most 1 MiB at a time, so the test does not hold the 256 MiB line itself. The chunks
        // have an even size, so each ends with a comma and the pattern runs on into the next.
        std::size_t n = std::min(left_, std::size_t{1} << 20);
        buffer_.assign(n, '1');
        for (std::size_t i = 1; i < n; i += 2) buffer_[i] = ',';
        left_ -= n;
      }
      served += buffer_.size();
      setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
      return traits_type::to_int_type(buffer_[0]);
    }

   private:
    std::size_t left_;
    std::string buffer_;
    std::string tail_;
  };
  std::string tail(1, '\n');
  tail.append(status("a", "1")).append("\n");
  Endless endless(std::size_t{256} << 20, std::move(tail));
  std::istream in(&endless);
  SavedTimelines saved = readSavedTimeline(in, "f", 1 << 20);
  // The count includes the tail, so a greater value shows that the reader went through the whole
  // long line and beyond it.
  EXPECT_GT(endless.served, std::size_t{256} << 20);
  ASSERT_EQ(saved.failures.size(), 1u);
  EXPECT_EQ(saved.failures[0].message, "f: line 1: longer than 1 MiB");
  ASSERT_NE(saved.find("a"), nullptr);
  EXPECT_EQ(idsOf(*saved.find("a")), std::vector<std::int64_t>{1});
}

// A stream read on as it is given to the reader, that cannot be read again.
class Unseekable : public std::streambuf {
 public:
  explicit Unseekable(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }
  bool allRead() const { return gptr() == egptr(); }

 private:
  std::string text_;
};

// Each post goes on as soon as it is read, or, of an id saved twice, as soon
// as its last copy is; a stream that cannot be read again has every post
// held to its end.
TEST(ReadSavedTimelineTest, PostsGoOnAsTheirLastCopyIsRead) {
  const std::string lines[] = {
      status("ana", "5", R"(,"text":"first")"),
      status("bob", "6"),
      status("ana", "5", R"(,"favorite_count":4)"),
      status("bob", "5"),
      status("ana", "7"),
      "not json",
      status("bob", "5", R"(,"lang":"en")"),
  };
  std::string text;
  std::vector<std::streamoff> ends;  // of each line
  for (const std::string& line : lines) {
    text += line + "\n";
    ends.push_back(static_cast<std::streamoff>(text.size()));
  }
  struct Given {
    std::size_t account;
    std::int64_t id;
    std::streamoff at;  // where the stream stood; -1 where it cannot tell
    bool all_read;
    bool operator==(const Given&) const = default;
  };
  class Recorder : public SavedStatusSink {
   public:
    Recorder(std::istream& in, const Unseekable* unseekable) : in_(in), unseekable_(unseekable) {}
    std::vector<std::string> names;
    std::vector<Given> given;
    std::vector<Tweet> posts;
    void account(std::size_t index, const std::string& screen_name) override {
      EXPECT_EQ(index, names.size());
      names.push_back(screen_name);
    }
    void post(std::size_t index, Tweet&& post) override {
      std::streamoff at = unseekable_ ? -1 : static_cast<std::streamoff>(in_.tellg());
      given.push_back({index, post.id, at, unseekable_ != nullptr && unseekable_->allRead()});
      posts.push_back(std::move(post));
    }

   private:
    std::istream& in_;
    const Unseekable* unseekable_;
  };

  std::istringstream seekable(text);
  Recorder streamed(seekable, nullptr);
  std::vector<Failure> failures = streamSavedTimeline(seekable, "f", streamed).value();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message.substr(0, 23), "f: line 6: not valid JS");
  EXPECT_EQ(streamed.names, (std::vector<std::string>{"ana", "bob"}));
  EXPECT_EQ(streamed.given, (std::vector<Given>{{1, 6, ends[1], false},
                                                {0, 5, ends[2], false},
                                                {0, 7, ends[4], false},
                                                {1, 5, ends[6], false}}));
  Tweet merged = savedPost(5, "first");
  merged.likes = 4;
  EXPECT_EQ(streamed.posts[1], merged);
  EXPECT_EQ(streamed.posts[3].lang, "en");

  Unseekable buffer(text);
  std::istream once(&buffer);
  Recorder held(once, &buffer);
  EXPECT_EQ(streamSavedTimeline(once, "f", held).value().size(), 1u);
  std::vector<Given> given = held.given;
  std::sort(given.begin(), given.end(), [](const Given& a, const Given& b) {
    return std::pair(a.account, a.id) < std::pair(b.account, b.id);
  });
  EXPECT_EQ(given, (std::vector<Given>{
                       {0, 5, -1, true}, {0, 7, -1, true}, {1, 5, -1, true}, {1, 6, -1, true}}));
}

// A stream that holds `first` until, read to its end, it is read again from
// its start, and `second` from then on: a file written to between its two
// readings.
class Rewritten : public std::stringbuf {
 public:
  Rewritten(const std::string& first, std::string second)
      : std::stringbuf(first, std::ios::in), second_(std::move(second)) {}

 protected:
  pos_type seekpos(pos_type at, std::ios::openmode which) override {
    if (at == pos_type(0) && !second_.empty() && read_to_end_) {
      str(std::exchange(second_, {}));
    }
    return std::stringbuf::seekpos(at, which);
  }
  int_type underflow() override {
    int_type next = std::stringbuf::underflow();
    read_to_end_ = read_to_end_ || traits_type::eq_int_type(next, traits_type::eof());
    return next;
  }
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override {
    if (off == 0 && dir == std::ios::beg) return seekpos(0, which);
    return std::stringbuf::seekoff(off, dir, which);
  }

 private:
  std::string second_;
  bool read_to_end_ = false;
};

// A file whose statuses change between the two readings fails rather than
// count a post kept once twice; one that keeps its statuses is read as it is.
TEST(ReadSavedTimelineTest, AFileChangedBetweenItsReadingsFails) {
  const std::string once = status("ana", "5") + "\n" + status("ana", "6") + "\n";
  const std::string twice = status("ana", "5") + "\n" + status("ana", "5") + "\n";
  struct Case {
    std::string first, second;
    bool fails;
  };
  for (const Case& c : {Case{once, twice, true}, Case{twice, once, true},
                        Case{once, status("ana", "6") + "\n" + status("ana", "5") + "\n", true},
                        Case{once, once + "\n", false}}) {
    Rewritten buffer(c.first, c.second);
    std::istream in(&buffer);
    class Counted : public SavedStatusSink {
     public:
      void account(std::size_t, const std::string&) override {}
      void post(std::size_t, Tweet&&) override {}
    } sink;
    Result<std::vector<Failure>> read = streamSavedTimeline(in, "f", sink);
    ASSERT_EQ(!read, c.fails) << c.second;
    if (c.fails) {
      EXPECT_EQ(read.error().message, "f: changed while it was read");
    }
  }
}

// Input without a single byte is no failure and yields no account.
TEST(ReadSavedTimelineTest, EmptyInput) {
  std::istringstream in("");
  SavedTimelines saved = readSavedTimeline(in, "f");
  EXPECT_TRUE(saved.accounts.empty());
  EXPECT_TRUE(saved.failures.empty());
}

}  // namespace
}  // namespace flockscope
