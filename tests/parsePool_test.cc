// Posts files read on a pool of threads: the posts taken, in file order, and
// why a file is refused are those of the reading on one thread
// (forEachElement with readPost), for files of many pieces, files broken in
// one piece or in two, and budgets of every size; a file of one piece stays
// on the reading thread.
#include "sources/parsePool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sources/archiveFiles.h"
#include "sources/archiveRecords.h"

namespace flockscope {
namespace {

// A posts file of `count` posts of some 400 bytes, ids from 1; every
// `repeat`-th post (when not 0) repeats the id of the one before it.
std::string postsFile(int count, int repeat = 0) {
  std::string text = "window.YTD.tweets.part0 = [\n";
  for (int i = 0; i < count; ++i) {
    int id = repeat != 0 && i % repeat == repeat - 1 ? i : i + 1;
    if (i) text += ",\n";
    text += R"({"tweet":{"id_str":")" + std::to_string(id) + R"(","full_text":"post )" +
            std::to_string(i) + " " + std::string(300, 'a' + static_cast<char>(i % 26)) +
            R"( }, {\"tweet\"","created_at":"Sat Nov 09 12:14:18 +0000 2024"}})";
  }
  return text + "\n]";
}

// What a reading took, and why it stopped.
struct Reading {
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;
  std::optional<std::string> refusal;
  bool operator==(const Reading&) const = default;
};

// Keeps each id once, what it takes counted against `budget` as the
// archive's reader counts it; stops past it.
struct Taker {
  SharedBudget& budget;
  Reading& reading;
  std::unordered_set<std::int64_t> seen{};
  std::optional<std::string> operator()(PostRead& read) {
    if (seen.contains(read.post.id)) return std::nullopt;
    if (!budget.keep(read.bytes)) return "over the budget";
    seen.insert(read.post.id);
    reading.ids.push_back(read.post.id);
    reading.texts.push_back(read.post.text);
    return std::nullopt;
  }
};

// `bytes` read on a pool of 4 threads within a budget of `limit`, of which
// what is read ahead may hold `held_most`.
Reading onPool(const std::string& bytes, std::uint64_t limit = UINT64_MAX,
               std::uint64_t held_most = std::uint64_t{32} << 20) {
  ParsePool pool(4);
  simdjson::dom::parser parser;
  SharedBudget budget(limit, held_most);
  Reading reading;
  Taker taker{budget, reading};
  PostSteps steps{.bytes = [](const PostRead& read) { return heapBytes(read.post) + 48; },
                  .take = [&](PostRead& read) { return taker(read); }};
  std::unique_ptr<FileReader> reader = memoryReader(bytes, 100000);
  std::optional<Failure> read_failure;
  reading.refusal = forEachPost(pool, parser, *reader, budget, steps, read_failure);
  return reading;
}

// The same read on this thread alone, element by element.
Reading onOneThread(const std::string& bytes, std::uint64_t limit = UINT64_MAX) {
  simdjson::dom::parser parser;
  SharedBudget budget(limit);
  Reading reading;
  Taker taker{budget, reading};
  std::unique_ptr<FileReader> reader = memoryReader(bytes, 100000);
  std::optional<Failure> read_failure;
  reading.refusal = forEachElement(
      parser, *reader,
      [&](simdjson::dom::element value, std::size_t) -> std::optional<std::string> {
        PostRead read;
        if (auto reason = readPost(value, read.post, read.chain)) return reason;
        read.bytes = heapBytes(read.post) + 48;
        return taker(read);
      },
      read_failure);
  return reading;
}

TEST(ParsePoolTest, PostsOfManyPiecesAreTakenInFileOrder) {
  const std::string many = postsFile(4000, 7);
  ASSERT_GT(many.size(), 5 * kPieceBytes);
  std::size_t before = piecesReadOnPool();
  Reading pooled = onPool(many);
  EXPECT_GE(piecesReadOnPool() - before, 5u) << "the pieces were read on the reading thread";
  ASSERT_FALSE(pooled.refusal) << *pooled.refusal;
  EXPECT_EQ(pooled.ids.size(), 4000u - 4000u / 7);
  EXPECT_EQ(pooled, onOneThread(many));

  // A file of one piece is read on the reading thread.
  const std::string one = postsFile(20);
  ASSERT_LT(one.size(), kPieceBytes);
  before = piecesReadOnPool();
  EXPECT_EQ(onPool(one), onOneThread(one));
  EXPECT_EQ(piecesReadOnPool(), before);
}

TEST(ParsePoolTest, TheFirstRefusalInFileOrderIsTheOneGiven) {
  const std::string many = postsFile(4000);
  // The file with a byte no JSON holds in each post of `bad_json` and no id
  // in each post of `no_id` (posts from 0; some 260 KiB a piece, 680 posts).
  auto broken = [&](std::vector<std::size_t> bad_json, std::vector<std::size_t> no_id) {
    std::string text = many;
    auto idOf = [&](std::size_t post) {
      return text.find("\"id_str\":\"" + std::to_string(post + 1) + "\"");
    };
    for (std::size_t post : bad_json) text[idOf(post) + 3] = '\x01';
    for (std::size_t post : no_id) text.replace(idOf(post), 8, "\"id_xyz\"");
    return text;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string refusal;  // how the first in file order begins
  };
  const Case cases[] = {
      {"bad JSON in the third piece", broken({1900}, {}), "not valid JSON at byte "},
      {"a post without an id in the third piece", broken({}, {1900}), "element 1901: no id_str"},
      {"a post without an id before bad JSON", broken({3900}, {1200}), "element 1201: no id_str"},
      {"bad JSON before a post without an id", broken({10}, {3900}), "not valid JSON at byte "},
      {"two posts without an id", broken({}, {3100, 2500}), "element 2501: no id_str"},
      {"the array never closed", many.substr(0, many.size() - 2), "not valid JSON at byte "},
      {"a comma too many", many.substr(0, many.size() - 2) + ",\n]", "not valid JSON at byte "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reading expected = onOneThread(c.bytes);
    ASSERT_TRUE(expected.refusal);
    EXPECT_TRUE(expected.refusal->starts_with(c.refusal)) << *expected.refusal;
    EXPECT_EQ(onPool(c.bytes), expected);
  }
}

TEST(ParsePoolTest, BudgetsAreRefusedWhereOneThreadRefusesThem) {
  // Some 1,100 bytes a post kept, a ninth of the posts repeated.
  const std::string many = postsFile(3000, 9);
  const std::uint64_t all = 3000u * 420u;
  for (std::uint64_t limit :
       {std::uint64_t{0}, all / 100, all / 3, all * 2 / 3 + 12345, all - 777, all, all * 3 / 2}) {
    SCOPED_TRACE(limit);
    Reading expected = onOneThread(many, limit);
    EXPECT_EQ(onPool(many, limit), expected);
    // What is read ahead held to a few posts, or to none.
    EXPECT_EQ(onPool(many, limit, 4000), expected);
    EXPECT_EQ(onPool(many, limit, 0), expected);
  }
}

}  // namespace
}  // namespace flockscope
