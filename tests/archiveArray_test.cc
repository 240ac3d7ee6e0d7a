// The `window.… = [` array of an archive's data files split into its
// elements: where the cutter cuts on a table of awkward arrays, and that the
// elements given piece by piece are those of the whole array, for pieces of
// every size, without the whole-file parse.
#include "sources/archiveArray.h"

#include <gtest/gtest.h>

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
// `file`, with pieces of `piece_bytes`; the reason it refused the file, if
// it did, goes to `refused`.
std::vector<std::string> elementsOf(const std::string& file, std::size_t piece_bytes,
                                    std::optional<std::string>& refused) {
  simdjson::dom::parser parser;
  FileBytes bytes(file);
  std::vector<std::string> seen;
  refused = forEachElement(
      parser, bytes,
      [&](simdjson::dom::element value, std::size_t index) -> std::optional<std::string> {
        EXPECT_EQ(index, seen.size());
        seen.push_back(simdjson::minify(value));
        return std::nullopt;
      },
      piece_bytes);
  EXPECT_EQ(std::string_view(bytes), file) << "the bytes restored";
  return seen;
}

TEST(ForEachElementTest, PiecesOfEverySizeGiveTheWholeArray) {
  for (const std::string blank : {"", " \n"}) {
    std::vector<std::size_t> commas;
    std::string file = "window.YTD.tweets.part0 = " + arrayOf(kAwkward, blank, commas) + ";";
    std::vector<std::string> whole;
    for (const std::string& element : kAwkward) {
      simdjson::dom::parser parser;
      whole.push_back(simdjson::minify(parser.parse(element).value()));
    }
    const std::size_t before = wholeFileParses();
    for (std::size_t piece_bytes = 0; piece_bytes <= file.size(); ++piece_bytes) {
      std::optional<std::string> refused;
      ASSERT_EQ(elementsOf(file, piece_bytes, refused), whole) << "pieces of " << piece_bytes;
      ASSERT_FALSE(refused) << *refused;
    }
    EXPECT_EQ(wholeFileParses(), before);
  }
}

// Text that is not a valid array is refused as a whole parse refuses it,
// whichever piece it goes wrong in; only then is the whole file parsed.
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
      {"not an array", R"({"a":[1,2]})", "not a JSON array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "window.YTD.tweets.part0 = " + c.array;
    for (std::size_t piece_bytes : {std::size_t{0}, std::size_t{2}, kPieceBytes}) {
      std::optional<std::string> refused;
      elementsOf(file, piece_bytes, refused);
      ASSERT_TRUE(refused) << "pieces of " << piece_bytes;
      EXPECT_EQ(*refused, c.reason) << "pieces of " << piece_bytes;
    }
  }
}

}  // namespace
}  // namespace flockscope
