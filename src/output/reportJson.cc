#include "output/reportJson.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "base/ascii.h"
#include "base/isoTime.h"

namespace flockscope {
namespace {

using Json = nlohmann::ordered_json;

// `json` with each C1 control character (U+0080-U+009F, UTF-8 C2 80..C2 9F)
// written as the escape \u0080..\u009f, as the library writes those of C0.
// In the library's output these bytes occur only inside strings, and C2 only
// ever starts a character, so the result is the same JSON value.
std::string escapeC1(std::string json) {
  std::size_t at = json.find('\xC2');
  while (at != std::string::npos && !isC1At(json, at)) at = json.find('\xC2', at + 1);
  if (at == std::string::npos) return json;
  std::string out(json, 0, at);
  out.reserve(json.size() + 64);
  for (; at < json.size(); ++at) {
    if (isC1At(json, at)) {
      out += "\\u00";
      appendHex(out, static_cast<unsigned char>(json[++at]));
    } else {
      out += json[at];
    }
  }
  return out;
}

Json rows(const CountTable& table, std::int64_t threshold, const char* key_name) {
  Json list = Json::array();
  for (const CountRow& row : rowsAbove(table, threshold)) {
    list.push_back(Json{{key_name, row.key}, {"count", row.count}});
  }
  return list;
}

Json kindMembers(const KindCounts& kinds) {
  return Json{{"original", kinds.original},
              {"reply", kinds.reply},
              {"retweet", kinds.retweet},
              {"quote", kinds.quote}};
}

Json nameRows(const std::vector<NameCount>& names) {
  Json list = Json::array();
  for (const NameCount& name : names) {
    list.push_back(Json{{"screen_name", name.screen_name}, {"count", name.count}});
  }
  return list;
}

// A missing count becomes null, which keeps it apart from a count of 0.
Json countOrNull(const std::optional<std::int64_t>& count) { return count ? Json(*count) : Json(); }

// `time` as "YYYY-MM-DDTHH:MM:SSZ"; null when unknown.
Json isoTimeOrNull(const std::optional<std::chrono::sys_seconds>& time) {
  if (!time) return nullptr;
  return isoTimeText(time->time_since_epoch().count());
}

// The activity's members, after the report's.
void addActivity(Json& line, const Activity& activity) {
  const ActivityCalendar& calendar = activity.calendar;
  Json months = Json::array();
  for (const MonthCounts& month : calendar.months) {
    Json entry = {{"month", month.month}};
    entry.update(kindMembers(month.kinds));
    months.push_back(std::move(entry));
  }
  Json week_hours = Json::array();
  for (const auto& day : calendar.week_hours) week_hours.push_back(day);
  Json domains = Json::array();
  for (const DomainCount& domain : activity.domains) {
    domains.push_back(Json{{"domain", domain.domain}, {"count", domain.count}});
  }
  Json top_posts = Json::array();
  for (const TopPost& post : activity.top_posts) {
    top_posts.push_back(Json{{"id", std::to_string(post.id)},
                             {"created_at", post.created_at},
                             {"text", post.text},
                             {"likes", countOrNull(post.likes)},
                             {"reposts", countOrNull(post.reposts)},
                             {"counts_read_at", isoTimeOrNull(post.counts_read_at)}});
  }
  Json languages = Json::array();
  for (const LanguageCount& language : activity.languages) {
    languages.push_back(Json{{"lang", language.lang}, {"count", language.count}});
  }
  Json content_words = Json::array();
  for (const WordCount& word : activity.content_words) {
    content_words.push_back(Json{{"word", word.word}, {"count", word.count}});
  }
  line["time_zone"] = activity.time_zone;
  line["kinds"] = kindMembers(calendar.kinds);
  line["months"] = std::move(months);
  line["week_hours"] = std::move(week_hours);
  line["replied_to"] = nameRows(activity.accounts.replied_to);
  line["mentioned"] = nameRows(activity.accounts.mentioned);
  line["reposted"] = nameRows(activity.accounts.reposted);
  line["domains"] = std::move(domains);
  line["top_posts"] = std::move(top_posts);
  line["languages"] = std::move(languages);
  line["content_words"] = std::move(content_words);
}

// The report's members.
Json reportMembers(std::string_view screen_name, const Report& report,
                   const std::optional<Failure>& failure) {
  Json weekdays = Json::object();
  for (std::string_view day : week) weekdays[std::string(day)] = countOf(report.days, day);
  Json hours = Json::array();
  for (std::string_view label : kHourLabels) hours.push_back(countOf(report.hours, label));
  auto textOrNull = [&](const std::string& text) {
    return report.tweets > 0 ? Json(text) : Json();
  };
  return {
      {"screen_name", std::string(screen_name)},
      {"tweets", report.tweets},
      {"first_created_at", textOrNull(report.first_created_at)},
      {"last_created_at", textOrNull(report.last_created_at)},
      {"distinct_words", report.words.size()},
      {"words", rows(report.words, kWordThreshold, "word")},
      {"hashtags", rows(report.hashtags, kHashtagThreshold, "hashtag")},
      {"weekdays", std::move(weekdays)},
      {"hours", std::move(hours)},
      {"sources", rows(report.sources, 0, "source")},
      {"error", failure ? Json(failure->message) : Json()},
  };
}

// The summary's members, after the activity's.
void addSummary(Json& line, const Summary& summary) {
  auto textOrNull = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
  };
  line["busiest_weekday"] = textOrNull(summary.busiest_weekday);
  line["busiest_hour"] = textOrNull(summary.busiest_hour);
  line["main_client"] = textOrNull(summary.main_client);
  line["first_date"] = textOrNull(summary.first_date);
  line["last_date"] = textOrNull(summary.last_date);
}

// The line of `line`: service text is valid UTF-8 (the decoder refuses
// anything else); should a byte ever be invalid, it is replaced rather than
// the line lost.
std::string lineOf(const Json& line) {
  return escapeC1(line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::string reportJson(std::string_view screen_name, const Report& report,
                       const std::optional<Failure>& failure) {
  return lineOf(reportMembers(screen_name, report, failure));
}

std::string reportJson(const Account& account, const AccountAnalysis& analysis,
                       const std::optional<Failure>& failure) {
  Json line = reportMembers(account.name, analysis.report, failure);
  addActivity(line, analysis.activity);
  addSummary(line, analysis.summary);
  line["network"] = std::string(serviceName(account.service));
  return lineOf(line);
}

}  // namespace flockscope
