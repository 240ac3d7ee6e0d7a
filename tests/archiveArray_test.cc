// The `window.… = [` array of an archive's data files split into its
// elements: where the cutter cuts on a table of awkward arrays, and that the
// elements given piece by piece are those of the whole array, for pieces of
// every size, without the whole-file parse.
#include "sources/archiveArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace flockscope {
namespace {

// Elements whose bytes hold what a cutter may mistake for a boundary.
const std::vector<std::string> kAwkward = {
    // nested arrays of objects, as entities hold them
    R"({"tweet":{"entities":{"user_mentions":[{"name":"a","indices":["0","3"]},)"
    R"({"name":"b"}],"urls":[{"url":"x"} , {"url":"y"}],"media":[{"m":[{}, {}]}]}}})",
    R"({"t":"}, {"})",                              // the old cut inside a string
    R"({"t":"a \" }, { \" b"})",                    // escaped quotes around it
    R"({"t":"ends in a backslash\\","u":"}, {"})",  // "\\" before the closing quote
    R"({"t":"\\\"}, {\\\\\\\"]"})",                 // runs of backslashes before quotes
    R"({"t":"[[{ unbalanced in a string"})",        // brackets inside a string
    R"([1,[2,3],{"a":[4,{"b":[5]}]}])",             // an array element
    R"("a string element, with a comma")",          //
    R"(-12.5e3)",                                   //
    R"(null)",                                      //
    R"({})",                                        //
    R"([])",                                        //
    R"({"t":"\u0022,\u005c"})",                     // escapes that are not quotes
    "{\"t\":\"\xC3\xA9, \xE2\x80\xA6 }, {\"}",      // UTF-8 text
};

// `elements` as an array with `blank` around every element and separator;
// the offsets of its separators go to `commas`.
std::string arrayOf(const std::vector<std::string>& elements, const std::string& blank,
                    std::vector<std::size_t>& commas) {
  std::string text = blank + "[" + blank;
  commas.clear();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) {
      commas.push_back(text.size());
      text += "," + blank;
    }
    text += elements[i] + blank;
  }
  return text + "]" + blank;
}

// The cuts pieceCuts must give: each separator at least `piece_bytes` past
// the last cut (or the '[').
std::vector<std::size_t> expectedCuts(const std::string& text,
                                      const std::vector<std::size_t>& commas,
                                      std::size_t piece_bytes) {
  std::vector<std::size_t> cuts;
  std::size_t piece = text.find('[');
  for (std::size_t comma : commas) {
    if (comma - piece >= piece_bytes) {
      cuts.push_back(comma);
      piece = comma;
    }
  }
  return cuts;
}

TEST(PieceCutsTest, CutsOnlyBetweenTopLevelElements) {
  const std::vector<std::vector<std::string>> arrays = {
      kAwkward,
      {kAwkward.front()},
      {kAwkward[1], kAwkward[1]},
      {},
  };
  for (const std::string blank : {"", " ", "\n  ", "\r\n\t"}) {
    for (const auto& elements : arrays) {
      std::vector<std::size_t> commas;
      std::string text = arrayOf(elements, blank, commas);
      SCOPED_TRACE(text);
      for (std::size_t piece_bytes = 0; piece_bytes <= text.size() + 1; ++piece_bytes) {
        ASSERT_EQ(pieceCuts(text, piece_bytes), expectedCuts(text, commas, piece_bytes))
            << "pieces of " << piece_bytes;
      }
    }
  }
}

TEST(PieceCutsTest, StopsWhereNoValidArrayGoesOn) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> cuts;
  };
  const Case cases[] = {
      {"not an array", R"({"a":1,"b":2})", {}},
      {"empty", "", {}},
      {"empty array", "[]", {}},
      {"after the closing bracket", "[1,2],[3,4]", {2}},
      {"a closing bracket too many", "[1,}],2,3]", {2}},
      {"a string left open", R"([1,2,"open, 3,4])", {2, 4}},
      {"an escaped quote does not close", R"([1,"a\",2,3])", {2}},
      {"an escaped backslash does", R"([1,"a\\",2,3])", {2, 8, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pieceCuts(c.text, 0), c.cuts);
  }
}

// Every element (as simdjson writes it again) that forEachElement gives for
// `file`, read `chunk` bytes at a time into a buffer of `buffer_bytes`, with
// pieces of `piece_bytes`; the reason it refused the file, if it did, goes
// to `refused`.
std::vector<std::string> elementsOf(const std::string& file, std::size_t piece_bytes,
                                    std::optional<std::string>& refused,
                                    std::size_t chunk = SIZE_MAX,
                                    std::size_t buffer_bytes = ElementReading{}.buffer_bytes,
                                    std::size_t max_element_bytes = kMaxElementBytes) {
  simdjson::dom::parser parser;
  std::unique_ptr<FileReader> reader = memoryReader(file, chunk);
  std::vector<std::string> seen;
  std::optional<Failure> read_failure;
  refused = forEachElement(
      parser, *reader,
      [&](simdjson::dom::element value, std::size_t index) -> std::optional<std::string> {
        EXPECT_EQ(index, seen.size());
        seen.push_back(simdjson::minify(value));
        return std::nullopt;
      },
      read_failure, ElementReading{buffer_bytes, piece_bytes, max_element_bytes});
  EXPECT_FALSE(read_failure);
  return seen;
}

// The ways a file is read: the chunks the reader gives at a time and the
// buffer's first size (the smallest makes it move and grow as it goes).
struct Way {
  std::size_t chunk, buffer_bytes;
};
const Way kWays[] = {
    {SIZE_MAX, ElementReading{}.buffer_bytes}, {1, 128}, {7, 128}, {64, 200}, {1000, 4096}};

TEST(ForEachElementTest, PiecesOfEverySizeGiveTheWholeArray) {
  for (const std::string blank : {"", " \n"}) {
    std::vector<std::size_t> commas;
    std::string file = "window.YTD.tweets.part0 = " + arrayOf(kAwkward, blank, commas) + ";";
    std::vector<std::string> whole;
    for (const std::string& element : kAwkward) {
      simdjson::dom::parser parser;
      whole.push_back(simdjson::minify(parser.parse(element).value()));
    }
    for (Way way : kWays) {
      const std::size_t before = bufferGrowths();
      for (std::size_t piece_bytes = 0; piece_bytes <= file.size(); ++piece_bytes) {
        std::optional<std::string> refused;
        ASSERT_EQ(elementsOf(file, piece_bytes, refused, way.chunk, way.buffer_bytes), whole)
            << "pieces of " << piece_bytes << ", chunks of " << way.chunk << ", a buffer of "
            << way.buffer_bytes;
        ASSERT_FALSE(refused) << *refused;
      }
      if (way.buffer_bytes > file.size()) {
        EXPECT_EQ(bufferGrowths(), before) << "grown";
      }
    }
  }
}

// Text that is not a valid array is refused as a whole parse refuses it,
// at the same byte, whichever piece and whichever buffer it goes wrong in.
TEST(ForEachElementTest, InvalidArraysAreRefusedAsAWhole) {
  struct Case {
    const char* what;
    std::string array;
    std::string reason;
  };
  const std::string structure =
      "(The JSON document has an improper structure: missing or superfluous commas, braces, "
      "missing keys, etc.)";
  const Case cases[] = {
      {"a trailing comma", "[1,2,3,]", "not valid JSON at byte 33 " + structure},
      {"two commas", "[1,2,,3]", "not valid JSON at byte 31 " + structure},
      {"a missing comma", R"([1,2 {"a":1},3])", "not valid JSON at byte 31 " + structure},
      {"mismatched brackets", R"([1,{"a":[2}],3])", "not valid JSON at byte 36 " + structure},
      {"a string left open", R"([1,2,"open])",
       "not valid JSON at byte 37 (A string is opened, "
       "but never closed.)"},
      {"more after the array", "[1,2],[3]", "not valid JSON at byte 31 " + structure},
      {"more after the array and a semicolon", "[1,2] ;\n x",
       "not valid JSON at byte 32 " + structure},
      {"two semicolons", "[1,2];;", "not valid JSON at byte 31 " + structure},
      {"a comma first", "[,1]", "not valid JSON at byte 27 " + structure},
      {"an empty piece last", "[1, ]", "not valid JSON at byte 30 " + structure},
      {"a closing bracket too many", "[1,}],2]", "not valid JSON at byte 29 " + structure},
      {"never closed", "[1,[2,3],\n", "not valid JSON at byte 35 " + structure},
      {"not an array", R"({"a":[1,2]})", "not a JSON array"},
      {"not an array, nor valid", R"({"a":)",
       "not valid JSON at byte 31 (" + std::string(simdjson::error_message(simdjson::TAPE_ERROR)) +
           ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "window.YTD.tweets.part0 = " + c.array;
    for (Way way : kWays) {
      for (std::size_t piece_bytes : {std::size_t{0}, std::size_t{2}, kPieceBytes}) {
        std::optional<std::string> refused;
        elementsOf(file, piece_bytes, refused, way.chunk, way.buffer_bytes);
        ASSERT_TRUE(refused) << "pieces of " << piece_bytes << ", chunks of " << way.chunk;
        EXPECT_EQ(*refused, c.reason) << "pieces of " << piece_bytes << ", chunks of " << way.chunk;
      }
    }
  }
}

// The form around the array: a byte order mark, blanks, one ';' after it.
TEST(ForEachElementTest, TheFormAroundTheArray) {
  struct Case {
    std::string file;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF window.YTD.x.part0 = [1, 2] ;\n", std::nullopt},
      {"window.a=[1,2]", std::nullopt},
      {"window.a = \n\t[1,2]\n\n", std::nullopt},
      {"windows.a = [1,2]", "not the window.… = form"},
      {"window. = [1,2]", "not the window.… = form"},
      {"window.a [1,2]", "not the window.… = form"},
      {"", "not the window.… = form"},
      {"\xEF\xBB window.a = [1,2]", "not the window.… = form"},  // a byte order mark cut short
      {"window.YTD.$x_1 = [1,2];", std::nullopt},
      {"window.a = [1,2] ;; ",  // the first ; of two
       "not valid JSON at byte 17 (The JSON document has an improper "
       "structure: missing or superfluous commas, braces, missing keys, "
       "etc.)"},
      {"window.a = {\"b\": [1,2]};", "not a JSON array"},
      {"window.a = ", "not valid JSON at byte 10 (Empty: no JSON found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The data file's reader and the whole-file reading agree on the form.
    EXPECT_EQ(jsonPart(c.file).has_value(), c.reason != "not the window.… = form");
    for (Way way : kWays) {
      std::optional<std::string> refused;
      auto elements = elementsOf(c.file, 0, refused, way.chunk, way.buffer_bytes);
      EXPECT_EQ(refused, c.reason);
      if (!c.reason) {
        EXPECT_EQ(elements, (std::vector<std::string>{"1", "2"}));
      }
    }
  }
}

// An element longer than the buffer makes it grow, up to room for the
// longest allowed; one past that is refused by its number, the buffer
// never grown past that room.
TEST(ForEachElementTest, ElementsPastTheirLimitAreRefused) {
  const std::string head = "window.YTD.tweets.part0 = [";
  auto text = [](std::size_t bytes) {
    std::string element(bytes, 'x');
    element.front() = element.back() = '"';
    return element;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> elements;  // their sizes
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"each within the limit", {10, 1000, 30, 1000, 999}, std::nullopt},
      {"the fourth past it", {10, 20, 30, 5000, 10}, "element 4: refused, larger than 1000 bytes"},
      {"the first past it", {100000}, "element 1: refused, larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = head;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.elements.size(); ++i) {
      expected.push_back(text(c.elements[i]));
      file += (i ? "," : "") + expected.back();
    }
    file += "]";
    for (std::size_t chunk : {std::size_t{7}, SIZE_MAX}) {
      std::optional<std::string> refused;
      const std::size_t before = bufferGrowths();
      auto elements = elementsOf(file, 64, refused, chunk, 128, 1000);
      EXPECT_EQ(refused, c.reason);
      if (!c.reason) {
        EXPECT_EQ(elements, expected);
      }
      // From 128 bytes to the room for 1000 bytes and a piece: 4 growths.
      EXPECT_GT(bufferGrowths(), before);
      EXPECT_LE(bufferGrowths(), before + 4);
    }
  }
}

// A reader that fails stops the file with its failure, wherever in the
// file it fails: in the `window.… = ` form, before the array or in it.
TEST(ForEachElementTest, AReaderThatFailsStopsTheFile) {
  class Failing : public FileReader {
   public:
    explicit Failing(std::string_view start) : start_(start) {}
    Result<std::size_t> read(char* into, std::size_t room) override {
      if (given_)
        return std::unexpected(Failure{Failure::Kind::kSystem, "data/tweets.js: cut short"});
      given_ = true;
      std::size_t n = std::min(room, start_.size());
      std::memcpy(into, start_.data(), n);
      return n;
    }

   private:
    std::string_view start_;
    bool given_ = false;
  };
  const std::string_view file = "\xEF\xBB\xBFwindow.a = [1,2,3,";
  for (std::size_t given = 1; given <= file.size(); ++given) {
    SCOPED_TRACE(given);
    Failing reader(file.substr(0, given));
    simdjson::dom::parser parser;
    std::optional<Failure> read_failure;
    std::size_t seen = 0;
    auto refused = forEachElement(
        parser, reader,
        [&](simdjson::dom::element, std::size_t) -> std::optional<std::string> {
          ++seen;
          return std::nullopt;
        },
        read_failure, ElementReading{128, 0, 1000});
    ASSERT_TRUE(read_failure);
    EXPECT_EQ(read_failure->message, "data/tweets.js: cut short");
    EXPECT_EQ(refused, read_failure->message);
    EXPECT_LE(seen, 2u);
  }
}

}  // namespace
}  // namespace flockscope
