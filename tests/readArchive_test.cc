// Reading of account archives: the two real archives from their folders and
// from zips made here, made-up archives for the layouts and rules, and the
// archives that must be refused.
#include "sources/readArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "sources/archiveArray.h"
#include "tempDir.h"

namespace flockscope {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The build defines this path. Each account has a folder below it with its files under data. The
// tests only read here: what a test changes is first written into its scratch directory.
const fs::path kFixtures = FIXTURE_ARCHIVES_DIR;

// Binary mode keeps every byte, which the zip patching in setField depends on. A file that cannot
// be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spill(const fs::path& path, const std::string& text) {
  // Parent folders are made on the way, so a name such as data/real/tweets.js needs no
  // preparation. The unnamed stream is closed at the end of the next statement, so the file is
  // complete when spill returns.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A scratch directory of its own for each test.
class ArchiveTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the owner has full rights on the directory again
  // when scratch_ goes. A failure is dropped through the error code: it neither throws nor fails
  // the test.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  // A folder holding `files`.
  fs::path folder(const std::string& name, const ArchiveFiles& files) {
    // An empty list of files makes no directory at all, and files left by an earlier call under
    // the same name stay. Tests that use one name again in a loop therefore remove the folder
    // between passes.
    fs::path root = dir_ / name;
    for (const auto& [file, text] : files) spill(root / file, text);
    return root;
  }

  // A zip holding `files`, deflated, as entries of those names.
  fs::path zip(const std::string& name, const ArchiveFiles& files) {
    fs::path path = dir_ / name;
    int error = 0;
    // ZIP_TRUNCATE discards what an older zip of that name held, so a loop may use one name for
    // all its passes without removing the file.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr) << error;
    for (const auto& [file, text] : files) {
      // The last argument 0 leaves the buffer with the caller. libzip reads it only when zip_close
      // writes the archive, so the texts must live until then; iterating by reference over the
      // caller's map ensures that, where a copy made in the loop would not.
      zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
      EXPECT_GE(zip_file_add(archive, file.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << file;
    }
    // The archive is written here, so errors in compressing or writing show up only now. A
    // successful close frees the handle, and the message with zip_strerror is evaluated only on
    // failure, when the handle still exists.
    EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
    return path;
  }

  // Must stay declared before dir_: members are initialised in the order of declaration, and dir_
  // is a reference taken from scratch_.
  TempDir scratch_;
  const fs::path& dir_ = scratch_.path();
};

// Gives a real archive the form that both zip and readArchiveFiles take: names relative to the
// archive's root with forward slashes, such as data/manifest.js, each with the file's whole
// content.
ArchiveFiles fixtureFiles(const std::string& account) {
  ArchiveFiles files;
  for (const auto& entry : fs::directory_iterator(kFixtures / account / "data")) {
    files["data/" + entry.path().filename().string()] = slurp(entry.path());
  }
  return files;
}

json jsonAfterPrefix(const std::string& text) {
  // Cuts after the first equals sign, so "window.YTD.tweets.part0 = [...]" leaves " [...]", whose
  // leading space the parser skips. Without any equals sign find gives npos, npos + 1 wraps to 0,
  // and the whole text is parsed.
  return json::parse(text.substr(text.find('=') + 1));
}

// What the test itself finds in a fixture, read with another JSON library.
struct Expected {
  std::string screen_name;
  std::size_t posts = 0;                        // elements of the posts file
  std::size_t chains = 0;                       // edit chains of more than one version
  std::size_t in_chains = 0;                    // posts that belong to one
  std::set<std::int64_t> ids;                   // every post's id
  std::vector<json> notes;                      // noteTweet objects
  std::map<std::int64_t, std::string> text_of;  // full_text by id
};

// Counts posts, chains and notes straight from the fixture's JSON, without the reader under test,
// so that checkRealArchive compares two separate readings. The posts file is a parameter because
// the two accounts name it differently, tweets.js and tweet.js.
Expected expectedOf(const std::string& account, const std::string& posts_file) {
  Expected expected;
  json manifest = jsonAfterPrefix(slurp(kFixtures / account / "data/manifest.js"));
  expected.screen_name = manifest["userInfo"]["userName"];
  // Keyed by the whole list of version ids, so the posts of one chain, which all carry the same
  // list, add a single element.
  std::set<std::vector<std::string>> chains;
  for (const json& element : jsonAfterPrefix(slurp(kFixtures / account / "data" / posts_file))) {
    const json& tweet = element["tweet"];
    ++expected.posts;
    std::int64_t id = std::stoll(tweet["id_str"].get<std::string>());
    expected.ids.insert(id);
    expected.text_of[id] = tweet["full_text"];
    std::vector<std::string> versions;
    // The objects are const here, and operator[] on a const JSON object requires the key to exist;
    // it does not insert a missing one. Hence each optional member is looked up with contains
    // first.
    if (tweet.contains("edit_info")) {
      const json& info = tweet["edit_info"];
      if (info.contains("initial")) versions = info["initial"]["editTweetIds"];
      // An edited version carries the list one level deeper than the first version does. If an
      // object held both forms, this later line would win.
      if (info.contains("edit")) versions = info["edit"]["editControlInitial"]["editTweetIds"];
    }
    // A post that was never edited may still list itself as its only version; such a list is no
    // chain. Two posts that both list 100 and 105 raise in_chains by 2 and chains by 1.
    if (versions.size() > 1) {
      // Sorting makes the key independent of the order in which a post lists its versions;
      // otherwise one chain could be counted twice.
      std::sort(versions.begin(), versions.end());
      chains.insert(versions);
      ++expected.in_chains;
    }
  }
  expected.chains = chains.size();
  fs::path notes = kFixtures / account / "data/note-tweet.js";
  // An archive without long posts may lack this file; notes then stays empty and the note checks
  // have nothing to go through.
  if (fs::exists(notes)) {
    for (const json& element : jsonAfterPrefix(slurp(notes))) {
      expected.notes.push_back(element["noteTweet"]);
    }
  }
  return expected;
}

// Works on one character at a time and never looks at its own output, so the ampersand of an
// inserted entity is not escaped again: "a<b&c" becomes "a&lt;b&amp;c".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Everything the reader must give for a real archive, whatever its form.
void checkRealArchive(const Result<AccountPosts>& posts, const Expected& expected) {
  ASSERT_TRUE(posts.has_value()) << posts.error().message;
  EXPECT_EQ(posts->screen_name, expected.screen_name);
  EXPECT_EQ(posts->tweets.size(), expected.posts - expected.in_chains + expected.chains);
  EXPECT_TRUE(std::is_sorted(posts->tweets.begin(), posts->tweets.end(),
                             [](const Tweet& a, const Tweet& b) { return a.id >= b.id; }));
  std::set<std::int64_t> ids;
  for (const Tweet& tweet : posts->tweets) {
    EXPECT_TRUE(ids.insert(tweet.id).second) << tweet.id;
    EXPECT_TRUE(expected.ids.contains(tweet.id)) << tweet.id;
    EXPECT_EQ(tweet.created_at.size(), 30u) << tweet.id;
    EXPECT_TRUE(tweet.source.starts_with("<a href=")) << tweet.id;
  }
  // Each note's whole text, escaped, is the text of exactly one post, and
  // that post's own text began with the note's first words.
  for (const json& note : expected.notes) {
    std::string whole = escaped(note["core"]["text"].get<std::string>());
    auto count = std::count_if(posts->tweets.begin(), posts->tweets.end(),
                               [&](const Tweet& tweet) { return tweet.text == whole; });
    EXPECT_EQ(count, 1) << note["noteTweetId"];
  }
  // Only those posts changed their text.
  std::set<std::string> whole_texts;
  for (const json& note : expected.notes) {
    whole_texts.insert(escaped(note["core"]["text"].get<std::string>()));
  }
  for (const Tweet& tweet : posts->tweets) {
    if (tweet.text != expected.text_of.at(tweet.id)) {
      EXPECT_TRUE(whole_texts.contains(tweet.text)) << tweet.id;
    }
  }
}

TEST_F(ArchiveTest, RealArchivesFromFolderAndZip) {
  struct Case {
    std::string account, posts_file;
    std::size_t posts, chains, notes;  // what the fixture's README states
  };
  for (const Case& c :
       {Case{"alrocar", "tweets.js", 1223, 5, 41}, Case{"lumeninferius", "tweet.js", 22, 0, 0}}) {
    SCOPED_TRACE(c.account);
    Expected expected = expectedOf(c.account, c.posts_file);
    // These three checks hold the test's own reading against fixed numbers. If expectedOf missed
    // the chains or the notes, it would otherwise agree with a reader that missed them too.
    ASSERT_EQ(expected.posts, c.posts);
    ASSERT_EQ(expected.chains, c.chains);
    ASSERT_EQ(expected.notes.size(), c.notes);
    checkRealArchive(readArchive(kFixtures / c.account), expected);
    // The same content is read three ways, from the folder, from a zip and from memory, and all
    // must match one expectation. The first argument of readArchiveFiles is the name shown in
    // messages, not a path.
    fs::path zipped = zip(c.account + ".zip", fixtureFiles(c.account));
    checkRealArchive(readArchive(zipped), expected);
    checkRealArchive(readArchiveFiles("memory", fixtureFiles(c.account)), expected);
  }
}

// A made-up archive ------------------------------------------------------

std::string manifest(const std::string& data_types, const std::string& user = "Maker") {
  // data_types goes in as raw JSON members, so a caller can join several listings with a comma or
  // pass a malformed one, as MalformedFiles does. The user name is not escaped either.
  return "window.__THAR_CONFIG = {\n  \"userInfo\" : {\"userName\" : \"" + user +
         "\"},\n  \"dataTypes\" : {" + data_types + "}\n}";
}

// Gives one member of dataTypes, for example "tweets":{"files":[{"fileName":"data/tweets.js",
// ...}]}. globalName and count are fixed filler: count says 1 even where the file holds several
// posts, and the tests expect such archives to be read all the same.
std::string listing(const std::string& type, const std::vector<std::string>& names) {
  std::string files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) files += ",";
    files += R"({"fileName":")" + names[i] + R"(","globalName":"YTD.x.part)" + std::to_string(i) +
             R"(","count":"1"})";
  }
  return "\"" + type + "\":{\"files\":[" + files + "]}";
}

// Only the id has no default. The order of the fields matters, as the tests fill them by position:
// {"30", text, date, edit_info}.
struct PostFields {
  std::string id;
  std::string text = "plain words here";
  std::string created_at = "Sat Nov 09 12:14:18 +0000 2024";
  std::string edit_info = "";  // the JSON of edit_info, if any
  std::string entities = "";   // the JSON of entities, if any
};

// Builds one element of a posts file. edit_info and entities are inserted as raw JSON, each with
// its own trailing comma, and left out when empty. Only the text goes through the JSON library, so
// quotes, backslashes and control characters in it are escaped.
std::string post(const PostFields& fields) {
  std::string edit = fields.edit_info.empty() ? "" : "\"edit_info\":" + fields.edit_info + ",";
  if (!fields.entities.empty()) edit += "\"entities\":" + fields.entities + ",";
  return R"({"tweet":{)" + edit +
         R"("source":"<a href=\"u\" rel=\"nofollow\">Web</a>","id_str":")" + fields.id +
         R"(","id":")" + fields.id + R"(","created_at":")" + fields.created_at +
         R"(","full_text":)" + json(fields.text).dump() + "}}";
}

std::string postsFile(const std::string& global, const std::vector<PostFields>& posts) {
  std::string text = "window.YTD." + global + " = [\n";
  // The separator goes before each element but the first, as JSON allows no trailing comma. An
  // empty list gives a valid empty array.
  for (std::size_t i = 0; i < posts.size(); ++i) text += (i ? ",\n" : "") + post(posts[i]);
  return text + "\n]";
}

std::vector<std::int64_t> idsOf(const AccountPosts& posts) {
  std::vector<std::int64_t> ids;
  for (const Tweet& tweet : posts.tweets) ids.push_back(tweet.id);
  return ids;
}

// Gives the edit_info of one post: "initial" is the form of a chain's first version, any other
// value that of a later one. The later form also names the first id, so ids must not be empty
// there.
std::string chain(const std::string& where, const std::vector<std::string>& ids) {
  std::string list = json(ids).dump();
  if (where == "initial") return R"({"initial":{"editTweetIds":)" + list + "}}";
  return R"({"edit":{"initialTweetId":")" + ids.front() +
         R"(","editControlInitial":{"editTweetIds":)" + list + "}}}";
}

TEST(ReadArchiveTest, LayoutsAndRules) {
  std::string three = chain("initial", {"100", "105", "109"});
  struct Case {
    const char* what;
    ArchiveFiles files;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"split posts file, newest first across the parts",
       {{"data/manifest.js",
         manifest(listing("tweets", {"data/tweets.js", "data/tweets-part1.js"}))},
        {"data/tweets.js", postsFile("tweets.part0", {{"5"}, {"30"}})},
        {"data/tweets-part1.js", postsFile("tweets.part1", {{"20"}, {"9223372036854775807"}})}},
       {9223372036854775807, 30, 20, 5}},
      {"older layout, dataTypes.tweet",
       {{"data/manifest.js", manifest(listing("tweet", {"data/tweet.js"}))},
        {"data/tweet.js", postsFile("tweet.part0", {{"7"}, {"8"}})}},
       {8, 7}},
      {"both layouts listing one id, and an id twice in one file: once each",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}) + "," +
                                      listing("tweet", {"data/tweet.js"}))},
        {"data/tweets.js", postsFile("tweets.part0", {{"7"}, {"9"}, {"7"}})},
        {"data/tweet.js", postsFile("tweet.part0", {{"7"}, {"8"}})}},
       {9, 8, 7}},
      {"a chain of three edits counts as its newest version",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js",
         postsFile(
             "tweets.part0",
             {{"109", "c", "Sat Nov 09 12:14:18 +0000 2024", chain("edit", {"100", "105", "109"})},
              {"105", "b", "Sat Nov 09 12:14:18 +0000 2024", chain("edit", {"100", "105", "109"})},
              {"100", "a", "Sat Nov 09 12:14:18 +0000 2024", three},
              {"50", "alone", "Sat Nov 09 12:14:18 +0000 2024", chain("initial", {"50"})}})}},
       {109, 50}},
      {"a chain whose newest version is not in the archive counts as the newest present",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js",
         postsFile("tweets.part0", {{"105", "b", "Sat Nov 09 12:14:18 +0000 2024",
                                     chain("edit", {"100", "105", "109"})},
                                    {"100", "a", "Sat Nov 09 12:14:18 +0000 2024", three}})}},
       {105}},
      {"a data file the manifest does not list is not read",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js", postsFile("tweets.part0", {{"1"}})},
        {"data/tweets-part1.js", postsFile("tweets.part1", {{"2"}})}},
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto posts = readArchiveFiles("a.zip", c.files);
    ASSERT_TRUE(posts.has_value()) << posts.error().message;
    EXPECT_EQ(posts->screen_name, "Maker");
    EXPECT_EQ(idsOf(*posts), c.ids);
  }
}

TEST(ReadArchiveTest, LongPostsReplaceTheCutTextOfTheirPost) {
  std::string note_text = "Rules & <tags> matter: this whole long text goes on past the cut";
  auto note = [](const std::string& id, const std::string& created, const std::string& text) {
    return R"({"noteTweet":{"noteTweetId":")" + id + R"(","createdAt":")" + created +
           R"(","core":{"text":)" + json(text).dump() + "}}}";
  };
  std::string second = "Sat Nov 09 12:14:18 +0000 2024";
  ArchiveFiles files = {
      {"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}) + "," +
                                    listing("noteTweet", {"data/note-tweet.js"}))},
      {"data/tweets.js",
       postsFile(
           "tweets.part0",
           {// the reply carrying the note: mentions first, entities escaped
            {"30", "@someone @other_1 Rules &amp; &lt;tags&gt; matter: this whole… https://t.co/x",
             second},
            // same second, a shorter shared beginning
            {"31", "Rules &amp; something else", second},
            // the same beginning one second later: not a candidate
            {"32", "Rules &amp; &lt;tags&gt; matter: this whole… https://t.co/y",
             "Sat Nov 09 12:14:19 +0000 2024"},
            // two posts sharing a note's beginning alike: the note is left out
            {"40", "Twin beginnings shared by two posts… https://t.co/a", second},
            {"41", "Twin beginnings shared by two posts… https://t.co/b", second},
            // shares fewer than 20 characters
            {"50", "Short one… https://t.co/c", second}})},
      {"data/note-tweet.js",
       "window.YTD.note_tweet.part0 = [" + note("900", "2024-11-09T12:14:18.000Z", note_text) +
           "," +
           note("901", "2024-11-09T12:14:18.000Z",
                "Twin beginnings shared by two posts, and then more") +
           "," + note("902", "2024-11-09T12:14:18.000Z", "Short one, then much more text") + "," +
           note("903", "2024-11-09T12:14:20.000Z", "No post at this second at all") + "]"}};
  auto posts = readArchiveFiles("a.zip", files);
  ASSERT_TRUE(posts.has_value()) << posts.error().message;
  std::map<std::int64_t, std::string> text;
  for (const Tweet& tweet : posts->tweets) text[tweet.id] = tweet.text;
  EXPECT_EQ(text[30], "Rules &amp; &lt;tags&gt; matter: this whole long text goes on past the cut");
  EXPECT_EQ(text[31], "Rules &amp; something else");
  EXPECT_EQ(text[32], "Rules &amp; &lt;tags&gt; matter: this whole… https://t.co/y");
  EXPECT_EQ(text[40], "Twin beginnings shared by two posts… https://t.co/a");
  EXPECT_EQ(text[41], "Twin beginnings shared by two posts… https://t.co/b");
  EXPECT_EQ(text[50], "Short one… https://t.co/c");
  EXPECT_EQ(posts->tweets.size(), 6u);
}

TEST(ReadArchiveTest, MalformedFiles) {
  std::string good_manifest = manifest(listing("tweets", {"data/tweets.js"}));
  std::string good_posts = postsFile("tweets.part0", {{"1"}});
  struct Case {
    const char* what;
    std::string manifest_js, tweets_js;
    std::string message;
  };
  const Case cases[] = {
      {"manifest without the prefix", "{\"userInfo\":{}}", good_posts,
       "a.zip: data/manifest.js: not the window.… = form"},
      {"manifest prefix without a name", "window. = {}", good_posts,
       "a.zip: data/manifest.js: not the window.… = form"},
      {"manifest not JSON", "window.__THAR_CONFIG = {\"userInfo\" : ]", good_posts,
       "a.zip: data/manifest.js: not valid JSON at byte 37 (The JSON document has an improper "
       "structure: missing or superfluous commas, braces, missing keys, etc.)"},
      {"manifest without a user name", "window.__THAR_CONFIG = {\"dataTypes\":{}}", good_posts,
       "a.zip: data/manifest.js: no userInfo.userName"},
      {"manifest files not an array", manifest("\"tweets\":{\"files\":{}}"), good_posts,
       "a.zip: data/manifest.js: dataTypes.tweets.files is not an array"},
      {"a listed entry without fileName", manifest("\"tweets\":{\"files\":[{\"count\":\"1\"}]}"),
       good_posts, "a.zip: data/manifest.js: dataTypes.tweets.files: an entry without a fileName"},
      {"posts file without the prefix", good_manifest, post({"1"}).insert(0, 1, '[') + "]",
       "a.zip: data/tweets.js: not the window.… = form"},
      {"posts file cut short: wrong at its end", good_manifest,
       "window.YTD.tweets.part0 = [" + post({"1"}),
       "a.zip: data/tweets.js: not valid JSON at byte " + std::to_string(27 + post({"1"}).size()) +
           " (The JSON document has an improper "
           "structure: missing or superfluous commas, braces, missing keys, etc.)"},
      {"posts file invalid UTF-8", good_manifest, "window.YTD.tweets.part0 = [\"\xff\"]",
       "a.zip: data/tweets.js: not valid JSON at byte 28 (The input is not valid UTF-8)"},
      {"posts file not an array", good_manifest, "window.YTD.tweets.part0 = {}",
       "a.zip: data/tweets.js: not a JSON array"},
      {"element without tweet", good_manifest, "window.YTD.tweets.part0 = [" + post({"1"}) + ",{}]",
       "a.zip: data/tweets.js: element 2: not a {\"tweet\": {…}} object"},
      {"id not a number", good_manifest, postsFile("tweets.part0", {{"1"}, {"12x"}}),
       "a.zip: data/tweets.js: element 2: id_str \"12x\" is not an id"},
      {"id past int64", good_manifest, postsFile("tweets.part0", {{"9223372036854775808"}}),
       "a.zip: data/tweets.js: element 1: id_str \"9223372036854775808\" is not an id"},
      {"no id at all", good_manifest,
       "window.YTD.tweets.part0 = [{\"tweet\":{\"full_text\":\"a\"}}]",
       "a.zip: data/tweets.js: element 1: no id_str"},
      {"text of the wrong type", good_manifest,
       "window.YTD.tweets.part0 = [{\"tweet\":{\"id_str\":\"1\",\"source\":5}}]",
       "a.zip: data/tweets.js: element 1: source is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto posts = readArchiveFiles(
        "a.zip", {{"data/manifest.js", c.manifest_js}, {"data/tweets.js", c.tweets_js}});
    ASSERT_FALSE(posts.has_value());
    EXPECT_EQ(posts.error().message, c.message);
    EXPECT_EQ(posts.error().kind, Failure::Kind::kDecode);
  }
}

// A long posts file is parsed in pieces, cut between its posts however
// their entities nest arrays of objects and whatever "}, {" their texts
// hold; a file that is not valid JSON is refused at the byte where it goes
// wrong, found in the piece that holds it.
TEST(ReadArchiveTest, LongFilesAcrossPieces) {
  std::vector<PostFields> many;
  for (int i = 0; i < 3000; ++i) {
    PostFields fields{std::to_string(1000 + i),
                      std::string(300, static_cast<char>('a' + i % 26)) + " }, {\"tweet\":{ \\"};
    fields.entities =
        R"({"user_mentions":[{"screen_name":"a","indices":["0","2"]}, {"screen_name":"b"}],)"
        R"("urls":[{"url":"https://t.co/x"},{"url":"https://t.co/y"}],"hashtags":[]})";
    many.push_back(fields);
  }
  ArchiveFiles files = {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
                        {"data/tweets.js", postsFile("tweets.part0", many)}};
  ASSERT_GT(files["data/tweets.js"].size(), 3 * kPieceBytes);
  std::size_t growths = bufferGrowths();
  auto posts = readArchiveFiles("a.zip", files);
  ASSERT_TRUE(posts.has_value()) << posts.error().message;
  EXPECT_EQ(bufferGrowths(), growths) << "a buffer grown for posts of a few hundred bytes";
  ASSERT_EQ(posts->tweets.size(), 3000u);
  EXPECT_EQ(posts->tweets.front().id, 3999);
  EXPECT_EQ(posts->tweets.back().id, 1000);
  EXPECT_EQ(posts->tweets[5].text, many[2994].text);

  std::string& text = files["data/tweets.js"];
  std::size_t broken = text.size() - 1000;
  text[broken] = '\x01';  // a raw control byte inside a string
  auto failed = readArchiveFiles("a.zip", files);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "a.zip: data/tweets.js: not valid JSON at byte " +
                                        std::to_string(broken) +
                                        " (Within strings, some characters must be escaped, we "
                                        "found unescaped characters)");
}

// The real archives, from their folders, zips and memory, are read into one
// buffer of its first size: never grown, never a whole file at once.
TEST_F(ArchiveTest, RealArchivesAreReadInOneBuffer) {
  for (const std::string account : {"alrocar", "lumeninferius"}) {
    SCOPED_TRACE(account);
    std::size_t growths = bufferGrowths();
    EXPECT_TRUE(readArchive(kFixtures / account).has_value());
    EXPECT_TRUE(readArchive(zip(account + ".zip", fixtureFiles(account))).has_value());
    EXPECT_TRUE(readArchiveFiles("memory", fixtureFiles(account)).has_value());
    EXPECT_EQ(bufferGrowths(), growths);
  }
}

// A file of a folder cut short and written again while the archive is read
// over and over: each read gives every post, or says the file was cut short
// (or, caught half written, that it is not valid JSON); none dies.
TEST_F(ArchiveTest, FolderFilesShrinkingWhileRead) {
  ArchiveFiles files = fixtureFiles("alrocar");
  fs::path root = folder("alrocar", files);
  const std::string posts_text = files["data/tweets.js"];
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int fd = ::open((root / "data/tweets.js").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (::ftruncate(fd, static_cast<off_t>(posts_text.size() / 3)) != 0) break;
      if (::pwrite(fd, posts_text.data(), posts_text.size(), 0) !=
          static_cast<ssize_t>(posts_text.size())) {
        break;
      }
    }
    ::close(fd);
  });
  const std::string prefix = root.string() + ": data/tweets.js: ";
  std::map<std::string, int> outcomes;
  for (int i = 0; i < 100; ++i) {
    auto posts = readArchive(root);
    if (posts.has_value()) {
      EXPECT_EQ(posts->tweets.size(), 1223u - 10u + 5u);
      ++outcomes["read whole"];
    } else if (posts.error().message == prefix + "cut short while it was read") {
      EXPECT_EQ(posts.error().kind, Failure::Kind::kSystem);
      ++outcomes["cut short"];
    } else {
      EXPECT_TRUE(posts.error().message.starts_with(prefix + "not valid JSON at byte "))
          << posts.error().message;
      ++outcomes["caught half written"];
    }
  }
  done = true;
  writer.join();
  for (const auto& [outcome, count] : outcomes) RecordProperty(outcome, count);
}

TEST_F(ArchiveTest, MissingThings) {
  std::string good_manifest = manifest(listing("tweets", {"data/tweets.js"}));
  fs::path empty = folder("empty", {{"other.txt", "x"}});
  fs::path no_file = folder("nofile", {{"data/manifest.js", good_manifest}});
  fs::path not_zip = dir_ / "plain.zip";
  spill(not_zip, "just text, not a zip");
  fs::path zip_no_manifest = zip("nomanifest.zip", {{"data/tweets.js", "x"}});
  fs::path zip_no_file = zip("nofile.zip", {{"data/manifest.js", good_manifest}});
  fs::path dangling = folder("dangling", {{"data/tweets.js", "x"}});
  fs::create_symlink(dir_ / "nowhere.js", dangling / "data/manifest.js");
  struct Case {
    fs::path path;
    std::string reason;
  };
  for (const Case& c :
       {Case{dir_ / "absent", "No such file or directory"},
        Case{not_zip, "not a zip archive or a folder"}, Case{empty, "no data/manifest.js"},
        Case{zip_no_manifest, "no data/manifest.js"}, Case{dangling, "no data/manifest.js"},
        Case{no_file, "data/tweets.js: listed in the manifest but not in the archive"},
        Case{zip_no_file, "data/tweets.js: listed in the manifest but not in the archive"}}) {
    auto posts = readArchive(c.path);
    ASSERT_FALSE(posts.has_value()) << c.path;
    EXPECT_EQ(posts.error().message, c.path.string() + ": " + c.reason);
    EXPECT_EQ(posts.error().kind, Failure::Kind::kSystem);
  }
}

// Names that lead out of the archive are refused before anything is read.
// The file they lead to is a valid posts file: read, it would add post 666.
TEST_F(ArchiveTest, NamesLeadingOutAreRefused) {
  fs::path outside = dir_ / "outside.js";
  spill(outside, postsFile("tweets.part0", {{"666"}}));
  std::string inside_posts = postsFile("tweets.part0", {{"1"}});
  for (const std::string& name :
       {std::string("../outside.js"), std::string("data/../../outside.js"), outside.string(),
        std::string("data/link.js"), std::string("data/dir/outside.js")}) {
    SCOPED_TRACE(name);
    ArchiveFiles files = {
        {"data/manifest.js", manifest(listing("tweets", {"data/tweets.js", name}))},
        {"data/tweets.js", inside_posts}};
    std::string refused = ": " + name + ": refused, it leads out of the archive";
    fs::path root = folder("folder", files);
    fs::create_symlink(outside, root / "data/link.js");
    fs::create_directory_symlink(dir_, root / "data/dir");
    auto from_folder = readArchive(root);
    ASSERT_FALSE(from_folder.has_value());
    EXPECT_EQ(from_folder.error().message, root.string() + refused);
    fs::remove_all(root);

    // In a zip the entry exists under that very name; it is still refused
    // (the link names are only refused where they lead out: not in a zip).
    if (name.find("..") == std::string::npos && name.front() != '/') continue;
    files[name] = slurp(outside);
    fs::path zipped = zip("a.zip", files);
    auto from_zip = readArchive(zipped);
    ASSERT_FALSE(from_zip.has_value());
    EXPECT_EQ(from_zip.error().message, zipped.string() + refused);
  }

  // A link that stays inside the folder is followed.
  fs::path root = folder("inner", {{"data/manifest.js", manifest(listing("tweets", {"data/l.js"}))},
                                   {"data/real/tweets.js", inside_posts}});
  fs::create_symlink("real/tweets.js", root / "data/l.js");
  auto followed = readArchive(root);
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(idsOf(*followed), std::vector<std::int64_t>{1});
}

// Sets a 4-byte field that the zip at `path` keeps for its entry `name` in
// its local header (at `local_at`) and its central directory (`central_at`).
void setField(const fs::path& path, const std::string& name, std::size_t local_at,
              std::size_t central_at, std::uint32_t size) {
  std::string bytes = slurp(path);
  // Walks through the occurrences of a header signature until one is followed, at name_at, by the
  // wanted name, then overwrites the four bytes at size_at. Both offsets count from the start of
  // the signature.
  auto patch = [&](std::string_view signature, std::size_t name_at, std::size_t size_at) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The manifest's header has the same signature, and compressed data could contain those
      // bytes by chance, so the name decides which occurrence is meant.
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      for (std::size_t i = 0; i < 4; ++i) {
        // Zip fields are little-endian, lowest byte first: 1000, or 0x3e8, is stored as e8 03 00
        // 00.
        bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
      }
      return;
    }
    // FAIL returns from the lambda only, so setField goes on, but the test is already marked as
    // failed.
    FAIL() << "no header for " << name;
  };
  // The fixed part of a local header is 30 bytes and that of a central directory entry 46, and the
  // name follows it. Both copies are set to the same value, so the entry's two headers still agree
  // with each other.
  patch("PK\x03\x04", 30, local_at);
  patch("PK\x01\x02", 46, central_at);
  // Bytes were replaced one for one, so the length is unchanged and the offsets stored in the zip
  // still hold.
  spill(path, bytes);
}

// The uncompressed size of an entry, and its CRC-32.
void declareSize(const fs::path& path, const std::string& name, std::uint32_t size) {
  setField(path, name, 22, 24, size);
}
void declareCrc(const fs::path& path, const std::string& name, std::uint32_t crc) {
  setField(path, name, 14, 16, crc);
}

// A deflated entry whose compressed bytes are cut short by the size it
// declares for them is corrupt, wherever it is cut.
TEST_F(ArchiveTest, CompressedDataCutShortIsCorrupt) {
  std::string manifest_js = manifest(listing("tweets", {"data/tweets.js"}));
  std::string posts = "window.YTD.tweets.part0 = [";
  for (int i = 0; i < 20000; ++i) {
    posts += std::string(i ? "," : "") + R"({"tweet":{"id_str":")" + std::to_string(i + 1) +
             R"(","full_text":"post )" + std::to_string(i * 7919 % 20000) + R"("}})";
  }
  posts += "]";
  const ArchiveFiles files = {{"data/manifest.js", manifest_js}, {"data/tweets.js", posts}};
  const fs::path good = zip("good.zip", files);
  ASSERT_TRUE(readArchive(good).has_value());
  const std::string bytes = slurp(good);
  // How many compressed bytes the entry's local header declares.
  const std::size_t local = bytes.find("data/tweets.js") - 30;
  auto field = [&](std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
  };
  const std::uint32_t compressed = field(local + 18, 4);
  ASSERT_GT(compressed, 1000u);
  for (std::uint32_t kept : {compressed / 10, compressed / 2, compressed - 4}) {
    SCOPED_TRACE(kept);
    const fs::path cut = zip("cut.zip", files);
    setField(cut, "data/tweets.js", 18, 20, kept);
    auto read = readArchive(cut);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, cut.string() + ": data/tweets.js: corrupt compressed data");
  }
}

TEST_F(ArchiveTest, OversizedEntriesAreRefused) {
  std::string manifest_js = manifest(listing("tweets", {"data/tweets.js"}));
  // 2 MiB of posts file, deflated to a few KiB.
  std::string big = "window.YTD.tweets.part0 = [" + std::string(2 << 20, ' ') + "]";

  // Declared past the limit: refused from the declared size.
  fs::path zipped = zip("big.zip", {{"data/manifest.js", manifest_js}, {"data/tweets.js", big}});
  auto small_limit = readArchive(zipped, 1 << 20);
  ASSERT_FALSE(small_limit.has_value());
  EXPECT_EQ(small_limit.error().message,
            zipped.string() + ": data/tweets.js: refused, larger than 1048576 bytes");
  EXPECT_EQ(small_limit.error().kind, Failure::Kind::kLimit);
  EXPECT_TRUE(readArchive(zipped, 4 << 20).has_value());

  // A bomb: an entry that says it inflates past 1 GiB.
  fs::path bomb = zip("bomb.zip", {{"data/manifest.js", manifest_js}, {"data/tweets.js", big}});
  declareSize(bomb, "data/tweets.js", (1u << 30) + 1);
  auto bombed = readArchive(bomb);
  ASSERT_FALSE(bombed.has_value());
  EXPECT_EQ(bombed.error().message, bomb.string() + ": data/tweets.js: refused, larger than 1 GiB");

  // An entry that inflates past the size it declares is cut off there.
  fs::path liar = zip("liar.zip", {{"data/manifest.js", manifest_js}, {"data/tweets.js", big}});
  declareSize(liar, "data/tweets.js", 1000);
  auto lied = readArchive(liar);
  ASSERT_FALSE(lied.has_value());
  EXPECT_EQ(lied.error().message,
            liar.string() + ": data/tweets.js: refused, it inflates past its declared size");

  // One that inflates to less than it declares, or to other bytes than its
  // CRC says, is corrupt.
  for (bool short_of_it : {true, false}) {
    fs::path bad = zip("bad.zip", {{"data/manifest.js", manifest_js}, {"data/tweets.js", big}});
    if (short_of_it) {
      declareSize(bad, "data/tweets.js", static_cast<std::uint32_t>(big.size() + 1));
    } else {
      declareCrc(bad, "data/tweets.js", 0x12345678);
    }
    auto corrupt = readArchive(bad);
    ASSERT_FALSE(corrupt.has_value()) << short_of_it;
    EXPECT_EQ(corrupt.error().message, bad.string() + ": data/tweets.js: corrupt compressed data");
  }

  // A file of a folder streams from the disk: past an entry's limit it is
  // read all the same, and only the archive's budget refuses it; the
  // manifest, read whole, keeps its limit.
  fs::path root = folder("folder", {{"data/manifest.js", manifest_js}, {"data/tweets.js", big}});
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t entry_limit;
    std::uint64_t data_bytes;
    std::string refusal;  // empty: read
  } folder_cases[] = {
      {1 * kMiB, 4 * kMiB, ""},
      {manifest_js.size() - 1, 4 * kMiB,
       "data/manifest.js: refused, larger than " + std::to_string(manifest_js.size() - 1) +
           " bytes"},
      {1 * kMiB, 2 * kMiB,
       "data/tweets.js: refused, the archive's files come to more than 2 MiB in all"},
      {kMaxArchiveFileBytes, 2 * kMiB,
       "data/tweets.js: refused, the archive's files come to more than 2 MiB in all"},
  };
  for (const auto& c : folder_cases) {
    auto from_folder = readArchive(root, c.entry_limit, ArchiveBudget{.data_bytes = c.data_bytes});
    if (c.refusal.empty()) {
      EXPECT_TRUE(from_folder.has_value()) << c.entry_limit << " " << from_folder.error().message;
    } else {
      ASSERT_FALSE(from_folder.has_value()) << c.entry_limit;
      EXPECT_EQ(from_folder.error().message, root.string() + ": " + c.refusal);
      EXPECT_EQ(from_folder.error().kind, Failure::Kind::kLimit);
    }
  }
}

// A FIFO, or a link to one inside the folder, as the manifest or a posts
// file is refused at once: opening it for reading does not wait for a
// writer. Should the reader wait, the test opens the FIFO for writing, which
// lets it go on, and fails rather than hangs.
TEST_F(ArchiveTest, FifosAreRefusedWithoutWaiting) {
  const std::string good_manifest = manifest(listing("tweets", {"data/tweets.js"}));
  const std::string linked_manifest = manifest(listing("tweets", {"data/link.js"}));
  struct Case {
    const char* what;
    std::string manifest_js;  // empty: data/manifest.js is the FIFO
    std::string fifo;         // made inside the folder
    std::string link;         // a symbolic link to it, if any
    std::string refused;      // the file named in the refusal
  };
  const Case cases[] = {
      {"the manifest a FIFO", "", "data/manifest.js", "", "data/manifest.js"},
      {"the posts file a FIFO", good_manifest, "data/tweets.js", "", "data/tweets.js"},
      {"the posts file a link to a FIFO inside", linked_manifest, "store/fifo", "data/link.js",
       "data/link.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path root = dir_ / "fifo";
    fs::remove_all(root);
    fs::create_directories(root / "data");
    fs::create_directories(root / "store");
    if (!c.manifest_js.empty()) spill(root / "data/manifest.js", c.manifest_js);
    ASSERT_EQ(::mkfifo((root / c.fifo).c_str(), 0600), 0) << std::strerror(errno);
    if (!c.link.empty()) fs::create_symlink(root / c.fifo, root / c.link);
    auto reading = std::async(std::launch::async, [&] { return readArchive(root); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      int writer = ::open((root / c.fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      reading.wait();
      FAIL() << "the reader waited for the FIFO";
    }
    auto posts = reading.get();
    ASSERT_FALSE(posts.has_value());
    EXPECT_EQ(posts.error().message, root.string() + ": " + c.refused + ": not a regular file");
    EXPECT_EQ(posts.error().kind, Failure::Kind::kSystem);
  }
}

// One budget for a whole archive: its files together, however many names
// the manifest gives one file under (each name read counts), and the posts
// and notes kept from them. Posts listed again cost nothing: they are
// dropped as they are read.
TEST_F(ArchiveTest, OneBudgetForTheWholeArchive) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const ArchiveBudget small{.data_bytes = 4 * kMiB, .posts_bytes = 1 * kMiB};
  // About 1.2 MiB of posts file: 4,000 posts of some 300 bytes.
  std::vector<PostFields> distinct;
  for (int i = 0; i < 4000; ++i) distinct.push_back({std::to_string(i + 1), std::string(200, 'w')});
  const std::string distinct_js = postsFile("tweets.part0", distinct);
  // Some 5 MiB of one post listed over and over.
  std::string repeated_js = "window.YTD.tweets.part0 = [";
  const std::string one = R"({"tweet":{"id_str":"1"}})";
  for (std::size_t i = 0; repeated_js.size() < 5 * kMiB; ++i) repeated_js += (i ? "," : "") + one;
  repeated_js += "]";
  ASSERT_GT(distinct_js.size(), kMiB);
  ASSERT_LT(distinct_js.size(), 2 * kMiB);

  std::vector<std::string> parts;
  for (int i = 1; i <= 10; ++i) parts.push_back("data/tweets-part" + std::to_string(i) + ".js");
  // One 600 KiB file of repeated posts under ten names.
  std::string small_repeated = repeated_js.substr(0, 600 * 1024);
  small_repeated.resize(small_repeated.rfind(','));
  small_repeated += "]";
  ArchiveFiles ten_names = {{"data/manifest.js", manifest(listing("tweets", parts))}};
  for (const std::string& part : parts) ten_names[part] = small_repeated;
  // The same name listed three times is one file read.
  ArchiveFiles listed_thrice = {
      {"data/manifest.js", manifest(listing("tweets", {"data/tweets.js", "data/tweets.js"}) + "," +
                                    listing("tweet", {"data/tweets.js"}))},
      {"data/tweets.js", small_repeated + std::string(3 * kMiB, ' ')}};

  struct Case {
    const char* what;
    ArchiveFiles files;
    std::string refusal;  // empty: read, to one post or `posts` posts
    std::size_t posts = 1;
  };
  const std::string files_over = "refused, the archive's files come to more than 4 MiB in all";
  const std::string posts_over = "refused, the archive's posts come to more than 1 MiB in all";
  const Case cases[] = {
      {"one file of repeated posts past the data budget",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js", repeated_js}},
       "data/tweets.js: " + files_over},
      {"ten names of one file: the seventh passes the data budget", ten_names,
       "data/tweets-part7.js: " + files_over},
      {"one name listed three times is read once", listed_thrice, ""},
      {"distinct posts past the posts budget",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js", distinct_js}},
       "data/tweets.js: " + posts_over},
      {"a quarter of them within it",
       {{"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}))},
        {"data/tweets.js",
         postsFile("tweets.part0",
                   std::vector<PostFields>(distinct.begin(), distinct.begin() + 1000))}},
       "",
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, Result<AccountPosts>>> reads;
    reads.emplace_back("memory", readArchiveFiles("memory", c.files, small));
    fs::path root = folder("folder", c.files);
    reads.emplace_back(root.string(), readArchive(root, kMaxArchiveFileBytes, small));
    fs::path zipped = zip("a.zip", c.files);
    reads.emplace_back(zipped.string(), readArchive(zipped, kMaxArchiveFileBytes, small));
    for (const auto& [display, posts] : reads) {
      SCOPED_TRACE(display);
      if (c.refusal.empty()) {
        ASSERT_TRUE(posts.has_value()) << posts.error().message;
        EXPECT_EQ(posts->tweets.size(), c.posts);
      } else {
        ASSERT_FALSE(posts.has_value());
        EXPECT_EQ(posts.error().message, display + ": " + c.refusal);
        EXPECT_EQ(posts.error().kind, Failure::Kind::kLimit);
      }
    }
    fs::remove_all(root);
  }
}

// The budget as it stands, and a manifest past 16 MiB.
TEST_F(ArchiveTest, DefaultBudgetAndManifestLimit) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  EXPECT_EQ(ArchiveBudget{}.data_bytes, 2048 * kMiB);
  EXPECT_EQ(ArchiveBudget{}.posts_bytes, 384 * kMiB);
  auto big_manifest = readArchiveFiles(
      "memory", {{"data/manifest.js",
                  manifest(listing("tweets", {"data/tweets.js"})) + std::string(16 * kMiB, ' ')},
                 {"data/tweets.js", postsFile("tweets.part0", {{"1"}})}});
  ASSERT_FALSE(big_manifest.has_value());
  EXPECT_EQ(big_manifest.error().message, "memory: data/manifest.js: refused, larger than 16 MiB");
}

// A note without a noteTweetId is a note of its own: it does not take the
// place of another note whose id happens to be its place in the file.
TEST(ReadArchiveTest, NotesWithoutAnIdAreKeptApart) {
  auto note = [](const std::string& id_member, const std::string& text) {
    return R"({"noteTweet":{)" + id_member +
           R"("createdAt":"2024-11-09T12:14:18.000Z","core":{"text":)" + json(text).dump() + "}}}";
  };
  const std::string second = "Sat Nov 09 12:14:18 +0000 2024";
  const std::string first_text = "The first long post, whole, with all it says after the cut";
  const std::string second_text = "Another long post entirely, whole, past its cut as well";
  for (std::string id : {"0", "1"}) {
    SCOPED_TRACE(id);
    ArchiveFiles files = {
        {"data/manifest.js", manifest(listing("tweets", {"data/tweets.js"}) + "," +
                                      listing("noteTweet", {"data/note-tweet.js"}))},
        {"data/tweets.js",
         postsFile("tweets.part0",
                   {{"10", "The first long post, whole, with all… https://t.co/a", second},
                    {"11", "Another long post entirely, whole… https://t.co/b", second}})},
        {"data/note-tweet.js", "window.YTD.note_tweet.part0 = [" + note("", first_text) + "," +
                                   note(R"("noteTweetId":")" + id + "\",", second_text) + "," +
                                   note("", "A third note of no post, with nothing to match") +
                                   "]"}};
    auto posts = readArchiveFiles("a.zip", files);
    ASSERT_TRUE(posts.has_value()) << posts.error().message;
    std::map<std::int64_t, std::string> text;
    for (const Tweet& tweet : posts->tweets) text[tweet.id] = tweet.text;
    EXPECT_EQ(text[10], first_text);
    EXPECT_EQ(text[11], second_text);
  }
}

// What the process has held at most, in bytes.
std::uint64_t peakBytes() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports this value in KiB. It is a high-water mark for the whole process and never falls
  // when memory is given back.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// An entry that declares 1 GiB, inflated or compressed, around a few bytes
// is refused for what it holds, without 1 GiB ever being held; an entry of
// any method that inflates to less than it declares is corrupt.
TEST_F(ArchiveTest, DeclaredSizesAreNotHeldBeforeTheyAreRead) {
  const std::string manifest_js = manifest(listing("tweets", {"data/tweets.js"}));
  const std::string posts = postsFile("tweets.part0", {{"1"}, {"2"}});
  const ArchiveBudget roomy{.data_bytes = std::uint64_t{2} << 30};
  const std::uint32_t gib = (1u << 30) - 1;
  struct Case {
    const char* what;
    zip_int32_t method;
    std::size_t local_at, central_at;  // of the field set to `gib`
    std::string reason;
  };
  const Case cases[] = {
      {"deflated, 1 GiB inflated", ZIP_CM_DEFLATE, 22, 24, "corrupt compressed data"},
      {"deflated, 1 GiB compressed", ZIP_CM_DEFLATE, 18, 20, "Premature end of file"},
      {"stored, 1 GiB inflated", ZIP_CM_STORE, 22, 24, "Zip archive inconsistent"},
      {"bzip2, 1 GiB inflated", ZIP_CM_BZIP2, 22, 24, "corrupt compressed data"},
      {"bzip2, one byte more than it holds", ZIP_CM_BZIP2, 22, 24, "corrupt compressed data"},
  };
  const std::uint64_t peak_before = peakBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!zip_compression_method_supported(c.method, 1)) {
      std::cout << "skipped, this libzip lacks the method: " << c.what << "\n";
      continue;
    }
    fs::path path =
        zip("declared.zip", {{"data/manifest.js", manifest_js}, {"data/tweets.js", posts}});
    {
      int error = 0;
      zip_t* archive = zip_open(path.c_str(), 0, &error);
      ASSERT_NE(archive, nullptr);
      zip_int64_t entry = zip_name_locate(archive, "data/tweets.js", 0);
      ASSERT_GE(entry, 0);
      ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(entry), c.method, 0),
                0);
      zip_source_t* source = zip_source_buffer(archive, posts.data(), posts.size(), 0);
      ASSERT_GE(zip_file_replace(archive, static_cast<zip_uint64_t>(entry), source, 0), 0);
      ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(entry), c.method, 0),
                0);
      ASSERT_EQ(zip_close(archive), 0);
    }
    bool one_more = std::string_view(c.what).find("one byte more") != std::string_view::npos;
    setField(path, "data/tweets.js", c.local_at, c.central_at,
             one_more ? static_cast<std::uint32_t>(posts.size() + 1) : gib);
    auto read = readArchive(path, kMaxArchiveFileBytes, roomy);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, path.string() + ": data/tweets.js: " + c.reason);
  }
  EXPECT_LT(peakBytes(), std::max<std::uint64_t>(peak_before, 256u << 20))
      << "a declared size was held before it was read";
}

}  // namespace
}  // namespace flockscope
