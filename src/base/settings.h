// What the command line can change of a run: the credentials file, how
// timelines are fetched and how reports are written.
#ifndef FLOCKSCOPE_BASE_SETTINGS_H_
#define FLOCKSCOPE_BASE_SETTINGS_H_

#include <cstdint>
#include <filesystem>
#include <optional>

namespace flockscope {

// Pages of 200 statuses that one analysis fetches unless told otherwise.
inline constexpr int kPageLimit = 3;
// A rate-limited page is waited for only when its limit resets this soon.
inline constexpr std::int64_t kLongestRateLimitWait = 16 * 60;

// How the timeline of an account is collected.
struct FetchOptions {
  int pages = kPageLimit;
  bool full_text = false;           // ask for and read the untruncated texts
  bool wait_on_rate_limit = false;  // wait for a rate limit to reset, then ask again once
  // With the store: read each account's timeline again from the newest
  // post, as a run without the store would, whatever the store holds.
  bool refresh = false;
  // The first and the last second of the period analysed (seconds since the
  // Unix epoch), each unset without that bound: a collection ends after a
  // page that holds a post older than `first_second`, and a source that can
  // bound its pages by time is asked for the posts between the two.
  std::optional<std::int64_t> first_second{};
  std::optional<std::int64_t> last_second{};
};

// How each account's report is written.
enum class Format {
  kText,  // the report as the menu's option 1 prints it
  kJson,  // one JSON object a line (JSON Lines)
  kHtml,  // one self-contained HTML page for the whole run
};

// Where a run's posts come from: a live source that is asked for pages of
// timelines, or a reader of posts saved before. Each is registered once, with
// its client or its reader (run/sourceRegistry.h).
enum class Source {
  kXv1_1,    // X's statuses/user_timeline (API v1.1), OAuth 1.0a: --api=v1.1
  kXv2,      // X's users/ID/tweets after a user lookup (API v2): --api=v2
  kArchive,  // the downloaded archive of one account: --archive
  kSaved,    // statuses saved as JSON Lines: --input
};

struct Settings {
  std::filesystem::path config = "twitterConfig.json";  // the credentials file
  Source source = Source::kXv1_1;
  FetchOptions fetch;
  Format format = Format::kText;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_SETTINGS_H_
