// Decoding of user-timeline answers: three 200-status pages per iteration.
#include <benchmark/benchmark.h>

#include "api/decode.h"
#include "timelinePages.h"

namespace {

using flockscope::bench::benchmarkPages;
using flockscope::bench::PageBody;

// Counts the JSON text alone, not the spare capacity kept behind it.
std::int64_t totalBytes() {
  std::int64_t bytes = 0;
  for (const PageBody& page : benchmarkPages())
    bytes += static_cast<std::int64_t>(page.json.size());
  return bytes;
}

// `records` is the count of one iteration; it is multiplied by the iterations here, so passing a
// running total would inflate the rate.
void setCounters(benchmark::State& state, std::size_t records) {
  state.SetBytesProcessed(state.iterations() * totalBytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
  state.counters["page_bytes"] =
      static_cast<double>(totalBytes()) / static_cast<double>(benchmarkPages().size());
}

// The decoder alone: body to records.
void BM_DecodeTimeline(benchmark::State& state) {
  const auto& pages = benchmarkPages();
  std::size_t records = 0;
  for (auto _ : state) {
    // Starting again at 0 leaves the count of the last iteration, 600 for three pages of 200.
    records = 0;
    for (const PageBody& page : pages) {
      auto tweets = flockscope::decodeTimeline(page.json);
      // No test for failure is needed: benchmarkPages() has decoded each page once and aborts if
      // one does not decode.
      records += tweets->size();
      benchmark::DoNotOptimize(tweets);
    }
  }
  setCounters(state, records);
}
BENCHMARK(BM_DecodeTimeline);

// The same through decodeAnswer(200, body), as the client turns an answer
// into a page.
void BM_DecodeAnswer200(benchmark::State& state) {
  const auto& pages = benchmarkPages();
  std::size_t records = 0;
  for (auto _ : state) {
    records = 0;
    for (const PageBody& page : pages) {
      auto decoded = flockscope::decodeAnswer(200, page.json);
      // A failed decode adds 0, so it would show as a lower item count rather than stop the run.
      records += decoded ? decoded->size() : 0;
      benchmark::DoNotOptimize(decoded);
    }
  }
  setCounters(state, records);
}
BENCHMARK(BM_DecodeAnswer200);

}  // namespace
