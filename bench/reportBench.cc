// The report of one analysis run over 600 statuses, printed into a string:
// the calls getUserTweets makes once the timeline is collected.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzeDates.h"
#include "analyzeHashtags.h"
#include "analyzeSource.h"
#include "analyzeWords.h"
#include "api/decode.h"
#include "api/transport.h"
#include "api/twitterClient.h"
#include "base/lineReader.h"
#include "base/terminalText.h"
#include "getUserTweets.h"
#include "output/reportText.h"
#include "printSortedMapStringInt.h"
#include "timelinePages.h"

namespace {

using flockscope::Tweet;
using flockscope::bench::benchmarkPages;
using flockscope::bench::benchmarkTweets;

// The counting and the text of the report, as an analysis run makes them
// after the fetch.
void printReport(const std::vector<Tweet>& tweets, std::ostream& out) {
  flockscope::printReport(flockscope::analyzeTweets(tweets), "benchmark", flockscope::kColors, out);
}

// Times counting and printing together, with a new stream each iteration so that no text piles up.
// Decoding is left out, as benchmarkTweets() is filled before the loop.
void BM_Report600(benchmark::State& state) {
  const std::vector<Tweet>& tweets = benchmarkTweets();
  std::size_t printed = 0;
  for (auto _ : state) {
    std::ostringstream out;
    printReport(tweets, out);
    // view() gives the size without copying the text, which str() would do inside the timed loop.
    printed = out.view().size();
    benchmark::DoNotOptimize(out);
  }
  if (tweets.size() != 600) state.SkipWithError("not 600 statuses");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tweets.size()));
  state.counters["tweets"] = static_cast<double>(tweets.size());
  state.counters["report_bytes"] = static_cast<double>(printed);
}
BENCHMARK(BM_Report600)->Unit(benchmark::kMicrosecond);

// Each section on its own, to see where the report's time goes.
void BM_Report600_Words(benchmark::State& state) {
  const std::vector<Tweet>& tweets = benchmarkTweets();
  for (auto _ : state) {
    benchmark::DoNotOptimize(flockscope::analyzeWords(tweets));
  }
}
BENCHMARK(BM_Report600_Words)->Unit(benchmark::kMicrosecond);

void BM_Report600_Hashtags(benchmark::State& state) {
  const std::vector<Tweet>& tweets = benchmarkTweets();
  // The hashtag analysis takes the word counts as input; they are made before the loop so that
  // only the hashtags and their printing are timed.
  const flockscope::CountTable words = flockscope::analyzeWords(tweets);
  for (auto _ : state) {
    std::ostringstream out;
    flockscope::printSortedMapStringInt(flockscope::analyzeHashtags(tweets, words), 2, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Report600_Hashtags)->Unit(benchmark::kMicrosecond);

void BM_Report600_Dates(benchmark::State& state) {
  const std::vector<Tweet>& tweets = benchmarkTweets();
  for (auto _ : state) {
    std::ostringstream out;
    flockscope::printDates(flockscope::analyzeDays(tweets), flockscope::analyzeHours(tweets),
                           flockscope::kColors, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Report600_Dates)->Unit(benchmark::kMicrosecond);

void BM_Report600_Sources(benchmark::State& state) {
  const std::vector<Tweet>& tweets = benchmarkTweets();
  for (auto _ : state) {
    std::ostringstream out;
    flockscope::printSources(flockscope::analyzeSource(tweets), flockscope::kColors, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Report600_Sources)->Unit(benchmark::kMicrosecond);

// A transport that answers each request with the next benchmark page, so a
// whole run (three signed requests, decoding, de-duplication, report) stays
// in the process.
class PagesTransport : public flockscope::Transport {
 public:
  // Keeps only the tag; the other two arguments are dropped, since the answer depends on how many
  // came before and not on what was asked.
  void start(std::uint64_t tag, std::string, std::string) override { started_.push_back(tag); }
  // Answers the request started last and never waits. With nothing started it returns nullopt;
  // otherwise the tag goes back with the answer so that the caller can match the two.
  std::optional<flockscope::Exchange> next(std::optional<std::chrono::milliseconds>) override {
    if (started_.empty()) return std::nullopt;
    std::uint64_t tag = started_.back();
    started_.pop_back();
    return flockscope::Exchange{tag, answer()};
  }
  // Must be called before each run: next_ keeps counting, and without this the second run would
  // get only empty pages.
  void rewind() { next_ = 0; }

 private:
  flockscope::Result<flockscope::HttpReply> answer() {
    const auto& pages = benchmarkPages();
    flockscope::HttpReply reply;
    reply.status = 200;
    if (next_ < pages.size()) {
      // Room is reserved before the assignment so that the body keeps 64 spare bytes behind its
      // text for the JSON decoder.
      reply.body.reserve(pages[next_].json.size() + 64);
      reply.body = pages[next_].json;
    } else {
      // Past the last page the answer is an empty timeline, still with status 200, so a further
      // request finds no more posts rather than an error.
      reply.body = "[]";
    }
    ++next_;
    return reply;
  }

  std::size_t next_ = 0;
  std::vector<std::uint64_t> started_;
};

void BM_WholeAnalysisRun(benchmark::State& state) {
  auto owned = std::make_unique<PagesTransport>();
  // The pointer is taken before ownership moves into the client. It stays valid for rewind()
  // because the client lives until the function ends.
  PagesTransport* transport = owned.get();
  flockscope::Clock& clock = flockscope::systemClock();
  flockscope::TwitterClient client({"ck", "cs", "tk", "ts"}, std::move(owned), clock);
  std::size_t printed = 0;
  bool complete = true;
  for (auto _ : state) {
    transport->rewind();
    // The run reads its account name from this input, so the stream is made anew each iteration; a
    // used one would be at its end.
    std::istringstream in("benchmark\n");
    std::ostringstream out;
    std::ostringstream err;
    flockscope::LineReader newcommand(in, out);
    flockscope::getUserTweets(client, clock, newcommand, {}, flockscope::Console{out, err});
    printed = out.view().size();
    // One bad run keeps `complete` false for good. A run counts as good when it wrote nothing to
    // the error stream and its report names all 600 posts, which shows that no page was lost or
    // dropped as duplicate.
    complete = complete && err.view().empty() &&
               out.view().find("Total of 600 tweets analyzed") != std::string_view::npos;
    benchmark::DoNotOptimize(out);
  }
  if (!complete) state.SkipWithError("the run did not analyse the 600 statuses");
  state.counters["report_bytes"] = static_cast<double>(printed);
}
BENCHMARK(BM_WholeAnalysisRun)->Unit(benchmark::kMicrosecond);

}  // namespace
