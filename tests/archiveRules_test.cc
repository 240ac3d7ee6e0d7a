// The archive's placement of long posts' notes on their posts: a table of
// posts and notes with the texts each post must end with, and many made-up
// seconds crowded with look-alike posts, placed as a plain comparison of
// every note with every post of its second places them.
#include "sources/archiveRules.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/createdAt.h"

namespace flockscope {
namespace {

// Checks placeNotes in two ways: against texts written out by hand, and against
// placeByComparingAll, a slow model that tries each note on each post of its second. The table
// runs both through the same cases, so the model is itself held to the expected texts before the
// crowded test relies on it alone. Both functions change the posts in place, so each test gives
// them separate copies and compares only the texts left behind.
constexpr std::int64_t kSecond = 1731154458;  // Sat Nov 09 12:14:18 +0000 2024
// Must spell the same second as kSecond: notes carry the number while posts carry this text, and
// they meet only if the two agree.
const std::string kTime = "Sat Nov 09 12:14:18 +0000 2024";
const std::string kLater = "Sat Nov 09 12:14:19 +0000 2024";

Tweet post(std::int64_t id, std::string text, std::string time = kTime) {
  // Parsed before the initializer below moves the string away; the time has to come from the text
  // while it is still there.
  std::optional<std::chrono::sys_seconds> seconds = createdAtTime(time);
  return Tweet{.created_at = std::move(time),
               .id = id,
               .source = "",
               .text = std::move(text),
               .time = seconds};
}

// Every note against every post of its second, as the rule says it.
void placeByComparingAll(std::vector<Tweet>& posts, const std::vector<Note>& notes) {
  // Both a note's index and the length it shares are kept, so that a later note claiming the same
  // post can be weighed against it.
  struct Placement {
    std::size_t note, shared;
  };
  // Keyed by the post's index. Texts are written only after the last note is compared, so each
  // note is matched against the posts as they came and not against a text already replaced.
  std::unordered_map<std::size_t, Placement> placed;
  for (std::size_t n = 0; n < notes.size(); ++n) {
    // A longer match resets ties, so only posts equal to the best one count. Shared lengths of 30,
    // 30 and 41 give ties 1, then 0, and the third post wins. Posts sharing nothing count as ties
    // with the starting 0, which does no harm as the limit of 20 drops the note anyway.
    std::size_t best = 0, best_shared = 0, ties = 0;
    for (std::size_t p = 0; p < posts.size(); ++p) {
      if (!posts[p].time || posts[p].time->time_since_epoch().count() != notes[n].second) continue;
      std::size_t shared = sharedBeginning(comparableText(posts[p].text), notes[n].text);
      if (shared > best_shared) {
        best = p, best_shared = shared, ties = 0;
      } else if (shared == best_shared) {
        ++ties;
      }
    }
    if (best_shared < 20 || ties > 0) continue;
    // try_emplace leaves an earlier claim alone, and the strict comparison replaces it only for a
    // longer match. In the table's last case the second note displaces the first, and the third,
    // which shares just as much, changes nothing.
    auto [entry, inserted] = placed.try_emplace(best, Placement{n, best_shared});
    if (!inserted && best_shared > entry->second.shared) entry->second = {n, best_shared};
  }
  for (auto& [p, placement] : placed) {
    // Notes hold decoded text while posts hold &, < and > escaped, so the note is escaped on its
    // way into the post.
    std::string text;
    for (char c : notes[placement.note].text) {
      text += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    posts[p].text = text;
  }
}

std::vector<std::string> textsOf(const std::vector<Tweet>& posts) {
  std::vector<std::string> texts;
  for (const Tweet& p : posts) texts.push_back(p.text);
  return texts;
}

TEST(PlaceNotesTest, EachNoteOnThePostSharingMostOfItsBeginning) {
  const std::string whole = "Twenty-odd characters in common, then the whole long text";
  struct Case {
    const char* what;
    std::vector<Tweet> posts;
    std::vector<Note> notes;
    std::vector<std::string> texts;  // of the posts after
  };
  const Case cases[] = {
      {"the post sharing most, mentions and entities aside",
       {post(1, "@a @b_2 Twenty-odd characters in common, then… https://t.co/x"),
        post(2, "Twenty-odd characters in something else")},
       {{1, kSecond, whole}},
       {whole, "Twenty-odd characters in something else"}},
      {"& < > escaped, and matched decoded",
       {post(1, "Fish &amp; chips &lt;3, twenty and more… https://t.co/x")},
       {{1, kSecond, "Fish & chips <3, twenty and more of it"}},
       {"Fish &amp; chips &lt;3, twenty and more of it"}},
      {"two posts sharing alike: the note left out",
       {post(1, "Twenty-odd characters in common, then… a"),
        post(2, "Twenty-odd characters in common, then… b")},
       {{1, kSecond, whole}},
       {"Twenty-odd characters in common, then… a", "Twenty-odd characters in common, then… b"}},
      {"two posts of one text: the note left out",
       {post(1, "Twenty-odd characters in common"), post(2, "Twenty-odd characters in common")},
       {{1, kSecond, whole}},
       {"Twenty-odd characters in common", "Twenty-odd characters in common"}},
      {"a tie in characters, not in bytes: a cut character counts as none",
       {post(1, "Twenty-odd characters in common: é"),
        post(2, "Twenty-odd characters in common: ")},
       {{1, kSecond, "Twenty-odd characters in common: è and more"}},
       {"Twenty-odd characters in common: é", "Twenty-odd characters in common: "}},
      {"fewer than 20 characters shared",
       {post(1, "Nineteen characters… x")},
       {{1, kSecond, "Nineteen characters and then some"}},
       {"Nineteen characters… x"}},
      {"a note without a post of its second",
       {post(1, "Twenty-odd characters in common, then…", kLater)},
       {{1, kSecond, whole}},
       {"Twenty-odd characters in common, then…"}},
      {"a note without any post", {}, {{std::nullopt, kSecond, whole}}, {}},
      {"two notes on one post: the one sharing more wins, the first of those alike",
       {post(1, "Twenty-odd characters in common, then the… x")},
       {{1, kSecond, "Twenty-odd characters in common, other"},
        {2, kSecond, whole},
        {3, kSecond, whole + " again"}},
       {whole}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Tweet> posts = c.posts, by_all = c.posts;
    placeNotes(posts, c.notes);
    placeByComparingAll(by_all, c.notes);
    EXPECT_EQ(textsOf(posts), c.texts);
    EXPECT_EQ(textsOf(by_all), c.texts);
  }
}

// Seconds crowded with posts that share beginnings of every length with
// the notes, texts alike among them, notes of no post: placed as comparing
// every note with every post places them.
TEST(PlaceNotesTest, CrowdedSecondsAsEveryPairCompared) {
  // A fixed seed, with remainders taken straight from the generator, gives the same texts on each
  // run, so a failing round can be repeated.
  std::mt19937 random(7);
  // Pieces that begin one another, and é and è, which share their first UTF-8 byte, make near ties
  // and cut characters common.
  const std::vector<std::string> pieces = {"ab", "abc", "a", "b", "é", "è", " ", "&amp;", "x"};
  auto text = [&](std::size_t length) {
    // These 27 bytes put the posts past the limit of 20 from the start, leaving the random rest to
    // decide. A piece is at most 5 bytes, so the result may run up to 4 past the length asked for.
    std::string t = "Common beginning of twenty ";
    while (t.size() < length) t += pieces[random() % pieces.size()];
    return t;
  };
  const std::string times[] = {kTime, kLater, "Sat Nov 09 12:14:20 +0000 2024"};
  std::size_t placed = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<Tweet> posts;
    for (int i = 0; i < 60; ++i) {
      std::string t = text(27 + random() % 12);
      // About one post in five repeats an earlier text, which makes ties whenever the two fall in
      // the same second.
      if (random() % 5 == 0 && !posts.empty()) t = posts[random() % posts.size()].text;
      if (random() % 7 == 0) t = "@someone " + t;
      posts.push_back(post(1000 - i, t, times[random() % 3]));
    }
    std::vector<Note> notes;
    for (int i = 0; i < 40; ++i) {
      std::string t = random() % 2 ? comparableText(posts[random() % posts.size()].text) : text(30);
      // The first 27 bytes are the common beginning, so only a random tail of 3 bytes or more is
      // added.
      t += text(30 + random() % 8).substr(27);
      notes.push_back(
          Note{static_cast<std::int64_t>(i), kSecond + static_cast<int>(random() % 4), t});
    }
    const std::vector<Tweet> before = posts;
    std::vector<Tweet> by_all = posts;
    placeNotes(posts, notes);
    placeByComparingAll(by_all, notes);
    EXPECT_EQ(textsOf(posts), textsOf(by_all));
    for (std::size_t i = 0; i < posts.size(); ++i) placed += by_all[i].text != before[i].text;
  }
  std::cout << placed << " notes placed\n";
  // Two functions that both left the posts alone would also agree, so the test demands that enough
  // texts really changed.
  EXPECT_GT(placed, 100u) << "the made-up seconds place too few notes to tell";
}

}  // namespace
}  // namespace flockscope
