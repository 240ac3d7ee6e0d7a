// Realistic user-timeline answers for the benchmarks: 200-status pages built
// from the statuses of the recorded answers in tests/data, each status kept
// byte for byte except its "id" and "id_str", which are given fresh values,
// descending and unique over all pages, above 2^53 like the service's.
#ifndef FLOCKSCOPE_BENCH_TIMELINE_PAGES_H_
#define FLOCKSCOPE_BENCH_TIMELINE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/tweet.h"

namespace flockscope::bench {

// One page body as the transport hands it over: the JSON text, with at least
// 64 bytes of spare capacity after its end for the JSON decoder.
struct PageBody {
  std::string json;
  std::vector<std::int64_t> ids;  // the ids written into it, in order
};

// The raw JSON text of every status of every recorded answer page_*.json in
// `dir`, files in name order, statuses in answer order.
std::vector<std::string> loadStatuses(const std::filesystem::path& dir);

// `status` (the JSON text of one status object) with its own top-level "id"
// set to `id` and "id_str" to the same digits; members of nested objects are
// left alone. Aborts when the status has no top-level "id".
std::string withId(std::string_view status, std::int64_t id);

// `pages` pages of `per_page` statuses, taken round-robin from `statuses`;
// ids start at `first_id` and fall by a few thousand to a million from one
// status to the next, across pages too.
std::vector<PageBody> buildPages(const std::vector<std::string>& statuses, std::size_t pages,
                                 std::size_t per_page, std::int64_t first_id);

// The three 200-status pages used by every benchmark, built on first use from
// the recorded answers and checked (decoded once: 200 records each with the
// ids written); aborts with a message when the check fails.
const std::vector<PageBody>& benchmarkPages();

// The 600 records of benchmarkPages(), newest first, as one analysis run
// collects them.
const std::vector<Tweet>& benchmarkTweets();

}  // namespace flockscope::bench

#endif  // FLOCKSCOPE_BENCH_TIMELINE_PAGES_H_
