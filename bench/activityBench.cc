// The Report's counts against the Report's and the activity analyses' over
// 100,000 posts shaped like the fixture archive's (tests/data/archives/
// alrocar: replies, reposts, mentions, links, counts, twenty languages),
// repeated with their ids, times and links made new and one word in twenty
// made new, as a longer history would have them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/activity.h"
#include "analysis/postAnalysis.h"
#include "analysis/report.h"
#include "analysis/textCounts.h"
#include "analyzeDates.h"
#include "analyzeSource.h"
#include "analyzeWords.h"
#include "base/createdAt.h"

namespace {

using flockscope::Tweet;

// Turns the archive's script file into records by cutting the text at its first '[' and parsing
// from there to the end as JSON. A file that can't be read leaves the text empty, so no '[' is
// found and the result is an empty list, which check() later reports. Malformed JSON, or a post
// without a member read through at(), throws instead.
std::vector<Tweet> fixturePosts() {
  std::ifstream in(std::string(FLOCKSCOPE_ARCHIVES_DIR) + "/alrocar/data/tweets.js");
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  std::size_t open = text.find('[');
  std::vector<Tweet> posts;
  if (open == std::string::npos) return posts;
  // Counts are strings in this data. A missing count arrives here as a JSON null and becomes
  // nullopt, so "no count" stays distinct from a count of 0.
  auto number = [](const nlohmann::json& value) -> std::optional<std::int64_t> {
    if (!value.is_string()) return std::nullopt;
    return std::stoll(value.get<std::string>());
  };
  for (const auto& entry : nlohmann::json::parse(text.substr(open))) {
    const auto& post = entry.at("tweet");
    Tweet tweet;
    tweet.created_at = post.at("created_at").get<std::string>();
    tweet.id = std::stoll(post.at("id_str").get<std::string>());
    tweet.source = post.at("source").get<std::string>();
    tweet.text = post.at("full_text").get<std::string>();
    tweet.lang = post.value("lang", "");
    std::string reply_to = post.value("in_reply_to_screen_name", "");
    // The kind is worked out from three signs: a text that begins with "RT @", a non-empty reply
    // name and the quote flag.
    tweet.kind = flockscope::postKind(tweet.text.starts_with("RT @"), reply_to,
                                      post.value("is_quote_status", false));
    tweet.reply_to = reply_to;
    tweet.reposted = std::string(flockscope::repostedName(tweet.text));
    for (const auto& mention :
         post.at("entities").value("user_mentions", nlohmann::json::array())) {
      tweet.mentions.push_back(mention.at("screen_name").get<std::string>());
    }
    for (const auto& url : post.at("entities").value("urls", nlohmann::json::array())) {
      tweet.links.push_back(url.at("expanded_url").get<std::string>());
    }
    tweet.likes = number(post.value("favorite_count", nlohmann::json()));
    tweet.reposts = number(post.value("retweet_count", nlohmann::json()));
    posts.push_back(std::move(tweet));
  }
  return posts;
}

// Repeats the fixture, pass after pass, until there are exactly 100,000 posts. The list is a
// function-local static: the first caller builds it and the others share it. Callers fetch it
// before their timed loop so that the building isn't measured.
const std::vector<Tweet>& hundredThousandPosts() {
  static const std::vector<Tweet> posts = [] {
    std::vector<Tweet> fixture = fixturePosts();
    std::vector<Tweet> all;
    // Without this return an empty fixture would keep the loop below running for ever, since no
    // pass would add a post.
    if (fixture.empty()) return all;
    all.reserve(100000);
    const std::string days = "MonTueWedThuFriSatSun";
    for (int copy = 0; all.size() < 100000; ++copy) {
      for (const Tweet& original : fixture) {
        // The last pass usually stops partway through the fixture; check() wants exactly 100,000.
        if (all.size() == 100000) break;
        Tweet tweet = original;
        // Posts of one pass all move by the same step, so they keep their order and gaps: pass 2
        // takes 20,000,000,000,000 from each id. Pass 0 keeps the fixture's ids.
        tweet.id -= std::int64_t{copy} * 10'000'000'000'000;
        // Each copy is older by 53 weeks and a few hours: the weekday stays,
        // the hours and months move.
        auto time = flockscope::createdAtTime(original.created_at);
        if (time) {
          // One step is 53 * 7 * 24 + 5 = 8,909 hours, or 371 days and 5 hours. The odd hours add
          // up: by pass 5 they come to 25. A created_at that can't be read is left as it was.
          auto older = *time - std::chrono::hours{(53 * 7 * 24 + 5) * copy};
          tweet.created_at = date::format("%a %b %d %H:%M:%S +0000 %Y", older);
        }
        std::string marker = std::to_string(copy);
        marker.insert(0, 1, 'c');
        // Pass 0 is marked too: its links end in "?c0", while its words stay as they are.
        for (std::string& link : tweet.links) link += "?" + marker;
        std::string text;
        std::size_t word = 0, begin = 0;
        // Runs one step past the last character, because the last word has no space after it to
        // close it.
        for (std::size_t end = 0; end <= tweet.text.size(); ++end) {
          if (end < tweet.text.size() && tweet.text[end] != ' ') continue;
          text.append(tweet.text, begin, end - begin);
          // t.co links are new for every post, and some words are new.
          if (copy > 0 && (tweet.text.compare(begin, 13, "https://t.co/") == 0 ||
                           (word * 7 + static_cast<std::size_t>(copy)) % 20 == 0)) {
            // As 7 and 20 share no factor, the rule picks one word position in every 20 in a row.
            // In pass 6 these are words 2, 22, 42 and so on: 2 * 7 + 6 = 20. Word 2 "data" becomes
            // "datac6".
            text += marker;
          }
          if (end < tweet.text.size()) text += ' ';
          begin = end + 1;
          ++word;
        }
        tweet.text = std::move(text);
        all.push_back(std::move(tweet));
      }
    }
    return all;
  }();
  return posts;
}

// Called after the timed loop. It turns an unreadable fixture into a reported error instead of a
// very fast result, and sets the item count from which posts per second are worked out.
void check(benchmark::State& state, const std::vector<Tweet>& tweets) {
  if (tweets.size() != 100000) state.SkipWithError("the fixture archive could not be read");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tweets.size()));
}

// Today's counts: words, hashtags, weekdays, hours, clients.
void BM_Analyze100k_Report(benchmark::State& state) {
  const std::vector<Tweet>& tweets = hundredThousandPosts();
  for (auto _ : state) benchmark::DoNotOptimize(flockscope::analyzeTweets(tweets));
  check(state, tweets);
}
BENCHMARK(BM_Analyze100k_Report)->Unit(benchmark::kMillisecond);

// Runs `analyze(tweets, zone)` on the 100,000 posts in Europe/Madrid each
// iteration.
template <class Analyze>
void inMadrid(benchmark::State& state, Analyze analyze) {
  // The posts and the zone are both fetched before the loop, so neither the first build nor the
  // zone lookup is timed.
  const std::vector<Tweet>& tweets = hundredThousandPosts();
  auto zone = flockscope::TimeZone::byName("Europe/Madrid");
  if (!zone) {
    state.SkipWithError("no Europe/Madrid");
    return;
  }
  // What analyze returns is dropped here, so the callable must pass its own result to
  // DoNotOptimize or the work could be optimized away.
  for (auto _ : state) analyze(tweets, *zone);
  check(state, tweets);
}

// The one analysis of a report with the activity, as JSON and HTML make it.
void BM_Analyze100k_ReportAndActivity(benchmark::State& state) {
  inMadrid(state, [](const std::vector<Tweet>& tweets, const flockscope::TimeZone& zone) {
    flockscope::AnalysisSettings settings{zone, true, {}};
    benchmark::DoNotOptimize(flockscope::analyzePosts(tweets, "alrocar", settings, true));
  });
}
BENCHMARK(BM_Analyze100k_ReportAndActivity)->Unit(benchmark::kMillisecond);

// Each counter of the analysis fed every post.
template <class Counter>
Counter fed(Counter counter, const std::vector<Tweet>& tweets) {
  // Takes the counter by value and gives it back filled, so that the caller can call finish() with
  // whatever arguments that counter needs.
  for (const Tweet& tweet : tweets) counter.add(tweet);
  return counter;
}

// The calendar, every post's time turned into Madrid's.
flockscope::ActivityCalendar calendarOf(const std::vector<Tweet>& tweets,
                                        const flockscope::TimeZone& zone) {
  flockscope::CalendarCounter counter;
  // One clock serves the whole pass, so its construction is counted once per iteration and not
  // once per post.
  flockscope::LocalClock clock(zone);
  for (const Tweet& tweet : tweets) {
    if (!tweet.time) {
      counter.add(tweet.kind, nullptr);
      continue;
    }
    const flockscope::LocalFields local = clock.fieldsAt(*tweet.time);
    counter.add(tweet.kind, &local);
  }
  return counter.finish();
}

}  // namespace

namespace {
// Defines and registers one benchmark: the name Words gives BM_Analyze100k_Part_Words. The
// expression is pasted into the timed loop, so it is evaluated afresh in each iteration and may
// use the local names tweets and zone. The cast to void is for the expressions that don't use
// zone.
#define PART_BENCH(name, expr)                                  \
  void BM_Analyze100k_Part_##name(benchmark::State& state) {    \
    const std::vector<Tweet>& tweets = hundredThousandPosts();  \
    auto zone = *flockscope::TimeZone::byName("Europe/Madrid"); \
    for (auto _ : state) benchmark::DoNotOptimize(expr);        \
    (void)zone;                                                 \
  }                                                             \
  BENCHMARK(BM_Analyze100k_Part_##name)->Unit(benchmark::kMillisecond);
// For the counters, the time covers construction, feeding and finish(). The pair in DaysHours
// needs its extra parentheses: without them the macro would take the comma between the two calls
// as the start of a third argument.
PART_BENCH(Words, flockscope::analyzeWords(tweets))
PART_BENCH(Texts, fed(flockscope::TextCounter(true), tweets).finish())
PART_BENCH(Calendar, calendarOf(tweets, zone))
PART_BENCH(Accounts, fed(flockscope::AccountCounter("alrocar"), tweets).finish())
PART_BENCH(Domains, fed(flockscope::DomainCounter(), tweets).finish())
PART_BENCH(Top, fed(flockscope::TopPostCounter(), tweets).finish(zone))
PART_BENCH(Langs, fed(flockscope::LanguageCounter(), tweets).finish())
PART_BENCH(Sources, flockscope::analyzeSource(tweets))
PART_BENCH(DaysHours, (flockscope::analyzeDays(tweets), flockscope::analyzeHours(tweets)))
}  // namespace
