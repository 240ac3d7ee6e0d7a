/*
 * Turns recorded timeline answers into fixed benchmark input: JSON pages with fresh ids, and the
 * records decoded from them. loadStatuses cuts the recorded arrays into the raw text of single
 * statuses, and buildPages deals these out in turn, with withId rewriting the ids in each.
 * benchmarkPages does this once and decodes the pages to compare them with the ids written;
 * benchmarkTweets then decodes the same pages into one list. Both keep their result in a
 * function-local static, so the first call bears the cost and should come before any timing. Bad
 * data ends the process through fail.
 */
#include "timelinePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "api/decode.h"
#include "records/jsonReading.h"

#ifndef FLOCKSCOPE_TIMELINE_DIR
#error "FLOCKSCOPE_TIMELINE_DIR must name the directory of the recorded answers"
#endif

namespace flockscope::bench {
namespace {

// Being noreturn, it can end a function that must return a value, as endOfString does.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "benchmark data: %s\n", message.c_str());
  std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The end of the JSON string that opens at text[at] (offset past its quote).
std::size_t endOfString(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  fail("unterminated string");
}

}  // namespace

std::vector<std::string> loadStatuses(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("page_") && name.ends_with(".json")) files.push_back(entry.path());
  }
  // A directory is listed in no set order; sorting gives the same pages on each run. The order is
  // that of text, so page_10 comes before page_2.
  std::sort(files.begin(), files.end());
  if (files.empty()) fail("no page_*.json in " + dir.string());

  std::vector<std::string> statuses;
  for (const auto& file : files) {
    std::string text = readFile(file);
    // A view into text that shrinks from the front as statuses are taken off.
    std::string_view rest = text;
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '[') fail(file.string() + " is not a JSON array");
    rest.remove_prefix(1);
    for (;;) {
      while (!rest.empty() && (isBlank(rest.front()) || rest.front() == ',')) rest.remove_prefix(1);
      if (rest.empty()) fail(file.string() + " ends inside its array");
      // Stops at the array's closing bracket; what follows it in the file isn't looked at.
      if (rest.front() == ']') break;
      std::size_t end = endOfFirstValue(rest);
      std::string_view status = rest.substr(0, end);
      std::size_t lead = 0;
      while (lead < status.size() && isBlank(status[lead])) ++lead;
      status.remove_prefix(lead);
      if (status.empty() || status.front() != '{')
        fail(file.string() + ": an element is not an object");
      // Copies the bytes out, because the text they point into is gone once this file is done.
      statuses.emplace_back(status);
      rest.remove_prefix(end);
    }
  }
  return statuses;
}

// Copies the status through and swaps only the id values, so the rest stays byte for byte. With id
// 42, {"id":123,"user":{"id":7}} becomes {"id":42,"user":{"id":7}}.
std::string withId(std::string_view status, std::int64_t id) {
  const std::string digits = std::to_string(id);
  std::string out;
  out.reserve(status.size() + 8);
  bool found_id = false;
  // The status's own brace makes this 1, so only strings met at depth 1 can be its own keys.
  // Strings are copied whole, so a brace inside one is never counted.
  int depth = 0;
  std::size_t i = 0;
  while (i < status.size()) {
    char c = status[i];
    if (c == '"') {
      std::size_t end = endOfString(status, i);
      std::string_view token = status.substr(i, end - i);
      out.append(token);
      i = end;
      if (depth != 1) continue;
      std::size_t colon = i;
      while (colon < status.size() && isBlank(status[colon])) ++colon;
      if (colon == status.size() || status[colon] != ':') continue;  // a value, not a key
      if (token != "\"id\"" && token != "\"id_str\"") continue;
      std::size_t value = colon + 1;
      while (value < status.size() && isBlank(status[value])) ++value;
      out.append(status.substr(i, value - i));  // the colon and blanks
      if (token == "\"id\"") {
        std::size_t value_end = value;
        while (
            value_end < status.size() &&
            (status[value_end] == '-' || (status[value_end] >= '0' && status[value_end] <= '9'))) {
          ++value_end;
        }
        if (value_end == value) fail("a top-level \"id\" is not an integer");
        out.append(digits);
        // Goes on after the old number, whose digits are thereby left out of the copy.
        i = value_end;
        found_id = true;
      } else if (value < status.size() && status[value] == '"') {
        out += '"';
        out.append(digits);
        out += '"';
        i = endOfString(status, value);
      } else {
        i = value;  // id_str null: left as it is
      }
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    out += c;
    ++i;
  }
  // Only "id" counts here; a status that has just "id_str" still fails.
  if (!found_id) fail("a status without a top-level \"id\"");
  return out;
}

std::vector<PageBody> buildPages(const std::vector<std::string>& statuses, std::size_t pages,
                                 std::size_t per_page, std::int64_t first_id) {
  std::vector<PageBody> result;
  // Falls by at least 4,096 after each status and is never reset, so ids descend strictly across
  // pages. The first two gaps are 4,096 and 4,096 + 7,919 = 12,015; none is above 1,004,098.
  std::int64_t id = first_id;
  // Also carries over between pages: with 150 statuses and 200 to a page, the second page starts
  // at status 50. There must be at least one status.
  std::size_t next = 0;
  for (std::size_t p = 0; p < pages; ++p) {
    PageBody page;
    page.json = "[";
    for (std::size_t k = 0; k < per_page; ++k) {
      if (k != 0) page.json += ',';
      page.json += withId(statuses[next], id);
      page.ids.push_back(id);
      next = (next + 1) % statuses.size();
      // Gaps of a few thousand to about a million, as between the statuses
      // of one account.
      id -= 4096 + static_cast<std::int64_t>((k * 7919 + p * 104729) % 1000003);
    }
    page.json += ']';
    // Comes after the last append, which would otherwise use up some of the spare bytes.
    page.json.reserve(page.json.size() + 64);
    // Moved because a copy of the string need not keep its spare capacity.
    result.push_back(std::move(page));
  }
  return result;
}

const std::vector<PageBody>& benchmarkPages() {
  static const std::vector<PageBody> pages = [] {
    // 1.5e18 is far above 2^53 (about 9.007e15), like the ids of 2020s statuses.
    std::vector<PageBody> built =
        buildPages(loadStatuses(FLOCKSCOPE_TIMELINE_DIR), 3, 200, 1'500'000'000'000'000'000);
    // Lives outside the page loop, so the order is also checked from one page to the next.
    std::int64_t previous = INT64_MAX;
    for (std::size_t p = 0; p < built.size(); ++p) {
      const PageBody& page = built[p];
      for (std::int64_t id : page.ids) {
        if (id >= previous || id <= (std::int64_t{1} << 53)) fail("ids not descending above 2^53");
        previous = id;
      }
      if (page.json.capacity() - page.json.size() < 64) fail("page body without padding");
      auto tweets = decodeTimeline(page.json);
      if (!tweets)
        fail("page " + std::to_string(p) + " does not decode: " + tweets.error().message);
      // Must come before the loop below, which uses one index for both lists.
      if (tweets->size() != page.ids.size()) fail("page " + std::to_string(p) + ": wrong count");
      for (std::size_t k = 0; k < tweets->size(); ++k) {
        const Tweet& tweet = (*tweets)[k];
        // A double can't hold every integer above 2^53, so an id that passed through one while
        // decoding could come back changed and be caught here.
        if (tweet.id != page.ids[k]) fail("page " + std::to_string(p) + ": id not as written");
        if (tweet.created_at.empty() || tweet.source.empty()) fail("a status lost its members");
      }
    }
    return built;
  }();
  return pages;
}

const std::vector<Tweet>& benchmarkTweets() {
  static const std::vector<Tweet> tweets = [] {
    std::vector<Tweet> all;
    for (const PageBody& page : benchmarkPages()) {
      // benchmarkPages has already decoded these same bodies and aborts if one fails, so the
      // result is used without a test.
      auto decoded = decodeTimeline(page.json);
      all.insert(all.end(), std::make_move_iterator(decoded->begin()),
                 std::make_move_iterator(decoded->end()));
    }
    return all;
  }();
  return tweets;
}

}  // namespace flockscope::bench
