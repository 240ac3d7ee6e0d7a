/*
 * Feeds each post of an account to a set of counters and gathers their results into one
 * AccountAnalysis. PostAnalysis::add drops posts outside the period, keeps the oldest and newest
 * by id, works out the local time once and hands the post on; the activity counters take part only
 * when asked for. finish empties several counters into the result and so ends the object's use.
 * analyzePosts runs the whole course over posts already held in a vector.
 */
#include "analysis/postAnalysis.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "analyzeDates.h"
#include "analyzeSource.h"

namespace flockscope {
namespace {

// The first of the highest counts of `labels` in `table`; none when all are 0.
std::optional<std::string> busiest(const CountTable& table,
                                   std::span<const std::string_view> labels) {
  // Goes through the labels in their own order and replaces the best only on a higher count, so a
  // tie goes to the earlier label. Counts of 3, 5 and 5 give the second.
  std::optional<std::string> best;
  std::int64_t most = 0;
  for (std::string_view key : labels) {
    if (countOf(table, key) > most) {
      most = countOf(table, key);
      best = std::string(key);
    }
  }
  return best;
}

}  // namespace

void ClientCounter::add(std::string_view client, std::int64_t id) {
  auto it = clients_.find(client);
  if (it == clients_.end()) {
    // size() is read before the entry goes in, so the first client is numbered 0 and the next 1;
    // finish uses the number to break ties.
    clients_.emplace(client, Entry{1, id, clients_.size()});
    return;
  }
  ++it->second.count;
  it->second.newest = std::max(it->second.newest, id);
}

CountTable ClientCounter::finish() && {
  using Item = std::pair<const std::string, Entry>;
  // Pointers to the map's own items avoid copying each client's text for the sort. They stay valid
  // because the map is not changed until the table is filled.
  std::vector<Item*> order;
  order.reserve(clients_.size());
  for (Item& item : clients_) order.push_back(&item);
  // Newest first, as the posts newest first would have made them; of one
  // id, in the order first seen.
  std::sort(order.begin(), order.end(), [](const Item* a, const Item* b) {
    if (a->second.newest != b->second.newest) return a->second.newest > b->second.newest;
    return a->second.seen < b->second.seen;
  });
  CountTable table;
  for (Item* item : order) table.emplace(item->first, item->second.count);
  // Must follow the loop above, whose pointers lead into this map.
  clients_ = {};
  return table;
}

void PostAnalysis::setEnd(EndPost& end, const Tweet& tweet) {
  end.id = tweet.id;
  end.created_at = createdAtText(tweet);
  end.time = tweet.time;
}

// clock_ is built from the zone in settings_, not from the parameter. That works because settings_
// is declared before clock_ in the class, and members are built in that order.
PostAnalysis::PostAnalysis(std::string_view self, const AnalysisSettings& settings,
                           bool with_activity, const PostLinks& links,
                           std::shared_ptr<TextDictionary> dictionary)
    : settings_(settings),
      with_activity_(with_activity),
      links_(links),
      clock_(settings_.zone),
      texts_(with_activity, std::move(dictionary)),
      charts_(settings.zone_given ? ChartTime::kZone : ChartTime::kText),
      accounts_(self) {}

void PostAnalysis::add(const Tweet& tweet) {
  if (settings_.period.bounded() && !inPeriod(tweet, settings_.period, settings_.zone)) return;
  // Of posts of one id, the newest is the first given and the oldest the
  // last, as when they are given newest first.
  if (tweets_ == 0) {
    // The first post is both ends, whatever its id; comparing with the 0 of an unused EndPost
    // could go wrong.
    setEnd(newest_, tweet);
    setEnd(oldest_, tweet);
  } else if (tweet.id > newest_.id) {
    setEnd(newest_, tweet);
  } else if (tweet.id <= oldest_.id) {
    // With posts 7, 9 and 7 in this order, the 9 becomes the newest, and the second 7 replaces the
    // first as the oldest because of the "<=".
    setEnd(oldest_, tweet);
  }
  ++tweets_;
  std::optional<LocalFields> local;
  if (tweet.time) local = clock_.fieldsAt(*tweet.time);
  // Null for a post without a readable time, which is still counted. The pointer leads to a local
  // variable, so no counter may keep it after this call.
  const LocalFields* fields = local ? &*local : nullptr;
  texts_.add(tweet);
  charts_.add(tweet, fields);
  // A post for which clientName gives nothing is left out of the sources but still counts in
  // tweets_.
  if (std::optional<std::string_view> client = clientName(tweet)) sources_.add(*client, tweet.id);
  if (with_activity_) addActivity(tweet, fields);
}

// Relies on add for the period check and for with_activity_, and tests neither itself.
void PostAnalysis::addActivity(const Tweet& tweet, const LocalFields* local) {
  calendar_.add(tweet.kind, local);
  accounts_.add(tweet);
  domains_.add(tweet);
  top_posts_.add(tweet);
  languages_.add(tweet);
}

std::string PostAnalysis::localText(const EndPost& post, bool with_time) const {
  return post.time ? localTimeText(*post.time, settings_.zone, with_time) : post.created_at;
}

// Reads the days, hours and sources of `report`, so those must be filled before the call. The
// dates come from the end posts kept here, not from the report.
Summary PostAnalysis::summaryOf(const Report& report) const {
  Summary summary;
  if (report.tweets == 0) return summary;
  summary.busiest_weekday = busiest(report.days, week);
  summary.busiest_hour = busiest(report.hours, kHourLabels);
  std::vector<CountRow> clients = rowsAbove(report.sources, 0);
  // The main client is the first row rowsAbove returns; without rows it stays unset.
  if (!clients.empty()) summary.main_client = std::string(clients.front().key);
  summary.first_date = localText(oldest_, false);
  summary.last_date = localText(newest_, false);
  return summary;
}

AccountAnalysis PostAnalysis::finish() && {
  AccountAnalysis analysis;
  analysis.links = links_;
  Report& report = analysis.report;
  report.tweets = tweets_;
  // Without posts the end posts hold nothing to show, so these fields keep their defaults.
  if (tweets_ > 0) {
    report.first_created_at = oldest_.created_at;
    report.last_created_at = newest_.created_at;
    report.first_local_time = localText(oldest_, true);
    report.last_local_time = localText(newest_, true);
  }
  Activity& activity = analysis.activity;
  // Set even without the activity, whose other counts are then skipped below.
  activity.time_zone = settings_.zone.name();
  if (with_activity_) {
    activity.calendar = calendar_.finish();
    activity.accounts = accounts_.finish();
    activity.domains = domains_.finish();
    activity.top_posts = top_posts_.finish(settings_.zone);
    activity.languages = languages_.finish();
  }
  // Run whether or not there is an activity, because the report's words and hashtags come from the
  // same counter.
  TextCounts texts = std::move(texts_).finish();
  report.words = std::move(texts.words);
  report.hashtags = std::move(texts.hashtags);
  activity.content_words = std::move(texts.content_words);
  WeekCharts charts = std::move(charts_).finish();
  report.days = std::move(charts.days);
  report.hours = std::move(charts.hours);
  report.sources = std::move(sources_).finish();
  // Kept last: summaryOf reads the days, hours and sources moved in just above.
  analysis.summary = summaryOf(report);
  return analysis;
}

AccountAnalysis analyzePosts(const std::vector<Tweet>& tweets, std::string_view self,
                             const AnalysisSettings& settings, bool with_activity,
                             const PostLinks& links) {
  PostAnalysis analysis(self, settings, with_activity, links);
  for (const Tweet& tweet : tweets) analysis.add(tweet);
  // finish can be called only on an rvalue, hence the move; `analysis` is not used again.
  return std::move(analysis).finish();
}

}  // namespace flockscope
