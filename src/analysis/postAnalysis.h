// The one analysis of an account's posts, fed one post at a time: every
// count of the Report, the activity and the summaries, made from counts and
// the few posts that may still be listed, never from the posts held.
#ifndef FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_
#define FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/accountCounts.h"
#include "analysis/activity.h"
#include "analysis/activityCalendar.h"
#include "analysis/languages.h"
#include "analysis/linkDomains.h"
#include "analysis/postTime.h"
#include "analysis/textCounts.h"
#include "analysis/topPosts.h"
#include "base/countTable.h"
#include "model/links.h"
#include "model/tweet.h"

namespace flockscope {

// The clients of posts counted one at a time, in any order, as a CountTable
// whose entries are made in the order the newest post (by id) of each client
// comes in, so that the table lists them as when the posts are counted
// newest first.
class ClientCounter {
 public:
  // One more post of `client`, the post `id`.
  void add(std::string_view client, std::int64_t id);
  // The table of the posts added.
  CountTable finish() &&;
  // What the counts hold in memory, roughly.
  std::size_t heldBytes() const { return tableBytes(clients_); }

 private:
  struct Entry {
    std::int64_t count = 0;
    std::int64_t newest = 0;  // the highest id of the client's posts
    std::size_t seen = 0;     // the entry's number in the order first seen
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> clients_;
};

class PostAnalysis {
 public:
  // The analysis of the account `self` by `settings`: the activity too when
  // `with_activity`, else an activity of nothing but the zone's name. With a
  // zone given, the Report's days and hours are those of the zone; without
  // one, of created_at's text fields. `links` are the account's network's.
  // The content words' pieces and words are kept in `dictionary`, which the
  // analyses of a run may share; one of its own when none is given.
  PostAnalysis(std::string_view self, const AnalysisSettings& settings, bool with_activity,
               const PostLinks& links, std::shared_ptr<TextDictionary> dictionary = nullptr);

  // Counts `tweet` when it is within the settings' period. The posts may be
  // given in any order: the analysis is the one of the posts given newest
  // first by id (posts of one id in the order given).
  void add(const Tweet& tweet);
  // The analysis of the posts added.
  AccountAnalysis finish() &&;
  // What the analysis holds in memory, roughly: itself and its tables of
  // words, clients, accounts and domains.
  std::size_t heldBytes() const {
    return sizeof(*this) + texts_.heldBytes() + sources_.heldBytes() + accounts_.heldBytes() +
           domains_.heldBytes();
  }

 private:
  // The oldest or newest post added (by id): what the report shows of it.
  struct EndPost {
    std::int64_t id = 0;
    std::string created_at;  // createdAtText
    std::optional<date::sys_seconds> time;
  };
  // Makes `tweet` the post `end` shows.
  static void setEnd(EndPost& end, const Tweet& tweet);
  // Counts `tweet` in the activity; `local`: its time's fields, if any.
  void addActivity(const Tweet& tweet, const LocalFields* local);
  // The local time (localTimeText) of `post`, its created_at without a time.
  std::string localText(const EndPost& post, bool with_time) const;
  // The summary of `report`, the Report of the posts added.
  Summary summaryOf(const Report& report) const;

  AnalysisSettings settings_;
  bool with_activity_;
  PostLinks links_;
  LocalClock clock_;
  std::int64_t tweets_ = 0;
  EndPost newest_, oldest_;
  TextCounter texts_;
  WeekChartCounter charts_;
  ClientCounter sources_;
  CalendarCounter calendar_;
  AccountCounter accounts_;
  DomainCounter domains_;
  TopPostCounter top_posts_;
  LanguageCounter languages_;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYSIS_POST_ANALYSIS_H_
