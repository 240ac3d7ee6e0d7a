// The posts of an archive streamed to a sink: each goes on as it is read,
// only the versions of edit chains and the posts of a note's second held to
// the end, the result that of reading every post first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/readProgress.h"
#include "sources/archiveArray.h"
#include "sources/archiveRecords.h"
#include "sources/archiveRules.h"
#include "sources/readArchive.h"

namespace flockscope {
namespace {

using json = nlohmann::json;

// The default time, 5 minutes 42 seconds before the note's, so a post left at it is no candidate
// for a note.
constexpr const char* kSecond = "Sat Nov 09 12:14:18 +0000 2024";
// The same moment as kNoteTime in the form posts use. A note is matched with posts of its own
// second, so change the two together.
constexpr const char* kNoteSecond = "Sat Nov 09 12:20:00 +0000 2024";
constexpr const char* kNoteTime = "2024-11-09T12:20:00.000Z";

// What a test varies in a post; element() fills in the rest. With the id first and defaults after
// it, {"10"} alone makes a plain post at kSecond.
struct Made {
  std::string id;
  std::string text = "plain words here";
  std::string created_at = kSecond;
  std::vector<std::string> chain = {};  // editTweetIds, if any
};

std::string element(const Made& post) {
  json tweet = {{"id_str", post.id},
                {"created_at", post.created_at},
                {"full_text", post.text},
                {"source", "<a href=\"u\" rel=\"nofollow\">Web</a>"}};
  // No chain leaves edit_info out altogether; a chain of one, such as {"50"}, is still written, so
  // both forms reach the reader.
  if (!post.chain.empty()) tweet["edit_info"] = {{"initial", {{"editTweetIds", post.chain}}}};
  return json{{"tweet", tweet}}.dump();
}

// Writes a script assignment around a JSON array, the posts in the order given. That order
// matters: which copy of an id counts, and when a post can go on, depend on it.
std::string postsFile(const std::vector<Made>& posts) {
  std::string text = "window.YTD.tweets.part0 = [";
  for (std::size_t i = 0; i < posts.size(); ++i) {
    if (i) text += ",\n";
    text += element(posts[i]);
  }
  return text + "]";
}

// Ids count up from 900 and every note gets kNoteTime, so only the text and the second can decide
// which post takes a note.
std::string notesFile(const std::vector<std::string>& texts) {
  std::string text = "window.YTD.note_tweet.part0 = [";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    json note = {{"noteTweet",
                  {{"noteTweetId", std::to_string(900 + i)},
                   {"createdAt", kNoteTime},
                   {"core", {{"text", texts[i]}}}}}};
    if (i) text += ",";
    text += note.dump();
  }
  return text + "]";
}

// An archive of the posts files `posts` and notes files `notes`, listed in
// that order by its manifest.
struct Archive {
  std::vector<std::pair<std::string, std::string>> posts, notes;  // name, bytes

  // Builds the manifest and the files it names from the same two lists, so a name can't be in one
  // and missing in the other. The manifest carries the reading order.
  ArchiveFiles files() const {
    auto listing = [](const std::vector<std::pair<std::string, std::string>>& named) {
      json files = json::array();
      // The count is "1" whatever the file holds; the tests' files with several posts must still
      // be read whole.
      for (const auto& [name, bytes] : named) files.push_back({{"fileName", name}, {"count", "1"}});
      return json{{"files", files}};
    };
    json manifest = {{"userInfo", {{"userName", "Maker"}}},
                     {"dataTypes", {{"tweets", listing(posts)}, {"noteTweet", listing(notes)}}}};
    ArchiveFiles files{{"data/manifest.js", "window.__THAR_CONFIG = " + manifest.dump()}};
    for (const auto& [name, bytes] : posts) files[name] = bytes;
    for (const auto& [name, bytes] : notes) files[name] = bytes;
    return files;
  }
};

// The archive's posts as a reading that holds every post first gives them:
// each id's first read, newest first, earlier versions dropped, notes placed.
std::vector<Tweet> readingEveryPost(const Archive& archive) {
  simdjson::dom::parser parser;
  std::vector<Tweet> posts;
  std::vector<EditChain> chains;
  // Ids already taken, across all posts files. The linear search is quadratic, which is fine for
  // the thousand or so posts read here.
  std::vector<std::int64_t> seen;
  for (const auto& [name, bytes] : archive.posts) {
    std::optional<Failure> failure;
    auto reader = memoryReader(bytes);
    auto refused = forEachElement(
        parser, *reader,
        [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
          Tweet post;
          std::vector<std::int64_t> chain;
          // A reason returned from the callback comes back from forEachElement as `refused`, which
          // the expectation after the loop reports.
          if (auto reason = readPost(value, post, chain)) return reason;
          // The first copy of an id wins. Returning before the chain is stored means that a later
          // copy adds neither its text nor its chain.
          if (std::find(seen.begin(), seen.end(), post.id) != seen.end()) return std::nullopt;
          seen.push_back(post.id);
          if (!chain.empty()) chains.push_back({post.id, chain});
          posts.push_back(std::move(post));
          return std::nullopt;
        },
        failure);
    EXPECT_FALSE(refused) << *refused;
  }
  std::vector<Note> notes;
  for (const auto& [name, bytes] : archive.notes) {
    std::optional<Failure> failure;
    auto reader = memoryReader(bytes);
    auto refused = forEachElement(
        parser, *reader,
        [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
          std::optional<Note> note;
          if (auto reason = readNote(value, note)) return reason;
          // A note can be read without a reason for refusal and still leave `note` empty; such an
          // element is skipped.
          if (note) notes.push_back(std::move(*note));
          return std::nullopt;
        },
        failure);
    EXPECT_FALSE(refused) << *refused;
  }
  // Earlier versions must go before notes are placed, or they would compete for a note: in the
  // case of 81 and 80, version 80 shares 45 characters with the note and would beat 81, which
  // shares 24.
  newestFirstOnce(posts);
  dropEarlierVersions(posts, chains);
  placeNotes(posts, notes);
  return posts;
}

// A post given, with the bytes of the archive told read by then.
struct Given {
  std::int64_t id;
  std::uint64_t read;
  bool operator==(const Given&) const = default;
};

// Takes both the posts and the progress reports of one reading, so that each post can be stamped
// with the bytes read when it arrived. The two bases each have an `account`; only the sink's,
// taking a std::string, is kept.
class Recorder : public ArchivePostSink, public ReadProgress {
 public:
  std::string name;
  std::vector<Given> given;
  std::map<std::int64_t, std::string> text;
  std::uint64_t bytes = 0;

  void account(const std::string& screen_name) override { name = screen_name; }
  // `given` keeps each arrival in order, duplicates included, while `text` keeps one entry per id,
  // the last. A post given twice shows up only in `given`.
  void post(Tweet&& post) override {
    given.push_back({post.id, bytes});
    text[post.id] = post.text;
  }
  void read(std::uint64_t more, std::uint64_t) override { bytes += more; }
  void expect(std::uint64_t) override {}
  void account(std::string_view) override {}
};

// 52 characters long. The tests cut it at 24, 25, 30, 40 or 45 to set how much of its beginning a
// post shares with the note.
const std::string kLong = "A long post begins with these words and then goes on";

TEST(StreamArchiveTest, PostsGoOnAsTheyAreReadOnlyChainAndNotePostsHeld) {
  const std::vector<std::string> chain = {"100", "105", "109"};
  // 109 is the highest id its chain lists, 105 and 100 are earlier versions, one of them in the
  // second file. 20 shares 40 characters with the note, 25 has only its second in common, and 10
  // comes again with another text.
  Archive archive{
      .posts = {{"data/tweets.js",
                 postsFile({{"10"},
                            {"109", "c", kSecond, chain},
                            {"20", kLong.substr(0, 40) + "… https://t.co/a", kNoteSecond},
                            {"25", "Unrelated words", kNoteSecond},
                            {"105", "b", kSecond, chain}})},
                {"data/tweets-part1.js",
                 postsFile({{"30"}, {"100", "a", kSecond, chain}, {"10", "copy"}, {"40"}})}},
      .notes = {{"data/note-tweet.js", notesFile({kLong})}}};
  Recorder recorder;
  std::optional<Failure> failure;
  {
    // The scope spans this one call, so the reading by readArchiveFiles further down adds nothing
    // to the recorder's count.
    ReadProgressScope scope(recorder);
    failure = streamArchiveFiles("a.zip", archive.files(), recorder);
  }
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(recorder.name, "Maker");
  const std::uint64_t all = recorder.bytes;
  const std::uint64_t second_file = archive.posts[1].second.size();
  const std::uint64_t notes = archive.notes[0].second.size();
  // Fatal, as the checks below index up to given[5]. It also catches a post given twice, which the
  // map of texts would hide.
  ASSERT_EQ(recorder.given.size(), 6u);
  // The first file's posts go on before the second file is read, the
  // second's before the notes are read in their turn, the post that may
  // take the note once all is read (one of its second sharing too little
  // with it goes on at once); the earlier versions never.
  std::vector<std::int64_t> ids;
  for (const Given& given : recorder.given) ids.push_back(given.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{10, 109, 25, 30, 40, 20}));
  // `all` less the second file and the notes is the count at the end of the first file. The count
  // only grows, so checking 25, the last of that file's three posts, covers 10 and 109 too.
  EXPECT_LE(recorder.given[2].read, all - second_file - notes);
  EXPECT_GT(recorder.given[3].read, all - second_file - notes);
  EXPECT_LE(recorder.given[4].read, all - notes);
  // 20 waits for the last byte, since until then another note could still come that changes which
  // text it gets.
  EXPECT_EQ(recorder.given[5].read, all);
  // The first copy's text, not "copy" from the second file.
  EXPECT_EQ(recorder.text[10], "plain words here");
  EXPECT_EQ(recorder.text[20], kLong);
  // readArchive collects the same posts, newest first.
  Result<AccountPosts> whole = readArchiveFiles("a.zip", archive.files());
  ASSERT_TRUE(whole.has_value());
  std::vector<std::int64_t> whole_ids;
  for (const Tweet& post : whole->tweets) whole_ids.push_back(post.id);
  // Newest first goes by id: 25 and 20 have a later created_at than 40 and 30 and yet come after
  // them.
  EXPECT_EQ(whole_ids, (std::vector<std::int64_t>{109, 40, 30, 25, 20, 10}));
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string and no error; the fixed count of posts at the end of the next test would then not be met.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs each case through the stream and through readingEveryPost and compares both with texts
// written out by hand, so an error common to both readings is caught as well.
TEST(StreamArchiveTest, RulesGiveWhatReadingEveryPostGives) {
  const std::vector<std::string> three = {"100", "105", "109"};
  const std::string note_second = kNoteSecond;
  struct Case {
    const char* what;
    Archive archive;
    std::map<std::int64_t, std::string> texts;  // every post given, by id
  };
  // The note cases turn on the length of the shared beginning: 60 with 45 characters beats 61 with
  // 25, while 70 and 71 tie at 30 and both keep their cut text. In the last case the first copy of
  // 90 shares nothing with the note; its second copy, sharing 45, must not win it.
  const Case cases[] = {
      {"a chain newest first counts as its newest version",
       {.posts = {{"data/tweets.js", postsFile({{"109", "c", kSecond, three},
                                                {"105", "b", kSecond, three},
                                                {"100", "a", kSecond, three},
                                                {"50", "alone", kSecond, {"50"}}})}},
        .notes = {}},
       {{109, "c"}, {50, "alone"}}},
      {"a chain oldest first",
       {.posts = {{"data/tweets.js", postsFile({{"100", "a", kSecond, three},
                                                {"105", "b", kSecond, three},
                                                {"109", "c", kSecond, three}})}},
        .notes = {}},
       {{109, "c"}}},
      {"a chain whose highest version is missing counts as the highest read",
       {.posts = {{"data/tweets.js",
                   postsFile({{"105", "b", kSecond, three}, {"100", "a", kSecond, three}})}},
        .notes = {}},
       {{105, "b"}}},
      {"a version without a chain of its own, read after a chain that lists it",
       {.posts = {{"data/tweets.js",
                   postsFile({{"109", "c", kSecond, {"100", "109"}}, {"100", "a"}})}},
        .notes = {}},
       {{109, "c"}}},
      {"a chain across two files",
       {.posts = {{"data/tweets.js", postsFile({{"105", "b", kSecond, three}, {"1", "one"}})},
                  {"data/tweets-part1.js",
                   postsFile({{"109", "c", kSecond, three}, {"100", "a", kSecond, three}})}},
        .notes = {}},
       {{109, "c"}, {1, "one"}}},
      {"two posts of the note's second: the one sharing more takes the note",
       {.posts = {{"data/tweets.js",
                   postsFile({{"60", kLong.substr(0, 45) + "… https://t.co/a", note_second},
                              {"61", kLong.substr(0, 25) + " but other words", note_second},
                              {"62", "of another second"}})}},
        .notes = {{"data/note-tweet.js", notesFile({kLong})}}},
       {{60, kLong}, {61, kLong.substr(0, 25) + " but other words"}, {62, "of another second"}}},
      {"two posts sharing the note's beginning alike: the note is left out",
       {.posts = {{"data/tweets.js",
                   postsFile({{"70", kLong.substr(0, 30) + "… https://t.co/a", note_second},
                              {"71", kLong.substr(0, 30) + "… https://t.co/b", note_second}})}},
        .notes = {{"data/note-tweet.js", notesFile({kLong})}}},
       {{70, kLong.substr(0, 30) + "… https://t.co/a"},
        {71, kLong.substr(0, 30) + "… https://t.co/b"}}},
      {"an earlier version in the note's second competes for no note",
       {.posts = {{"data/tweets.js",
                   postsFile({{"81", kLong.substr(0, 24) + " changed", note_second, {"80", "81"}},
                              {"80", kLong.substr(0, 45) + "…", note_second, {"80", "81"}}})}},
        .notes = {{"data/note-tweet.js", notesFile({kLong})}}},
       {{81, kLong}}},
      {"an id read twice in the note's second counts as its first copy",
       {.posts = {{"data/tweets.js", postsFile({{"90", "first words", note_second}})},
                  {"data/tweets-part1.js",
                   postsFile({{"90", kLong.substr(0, 45) + "…", note_second}})}},
        .notes = {{"data/note-tweet.js", notesFile({kLong})}}},
       {{90, "first words"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    std::optional<Failure> failure = streamArchiveFiles("a.zip", c.archive.files(), recorder);
    ASSERT_FALSE(failure) << failure->message;
    // Comparing whole maps catches a post too many, such as an earlier version let through, as
    // well as a missing or wrong one.
    EXPECT_EQ(recorder.text, c.texts);
    std::map<std::int64_t, std::string> whole;
    for (const Tweet& post : readingEveryPost(c.archive)) whole[post.id] = post.text;
    EXPECT_EQ(whole, c.texts);
  }
  // A real archive's five chains and 41 notes.
  const std::filesystem::path data = std::filesystem::path(FIXTURE_ARCHIVES_DIR) / "alrocar/data";
  Archive real{.posts = {{"data/tweets.js", slurp(data / "tweets.js")}},
               .notes = {{"data/note-tweet.js", slurp(data / "note-tweet.js")}}};
  Recorder recorder;
  ASSERT_FALSE(streamArchiveFiles("a.zip", real.files(), recorder));
  std::map<std::int64_t, std::string> whole;
  for (const Tweet& post : readingEveryPost(real)) whole[post.id] = post.text;
  // A fixed number, since the comparison below would also pass if both readings lost the same
  // posts.
  EXPECT_EQ(recorder.text.size(), 1218u);
  EXPECT_EQ(recorder.text, whole);
}

}  // namespace
}  // namespace flockscope
