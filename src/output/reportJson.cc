#include "output/reportJson.h"

#include <nlohmann/json.hpp>

namespace flockscope {
namespace {

using Json = nlohmann::ordered_json;

Json rows(const CountTable& table, std::int64_t threshold, const char* key_name) {
  Json list = Json::array();
  for (const CountRow& row : rowsAbove(table, threshold)) {
    list.push_back(Json{{key_name, row.key}, {"count", row.count}});
  }
  return list;
}

}  // namespace

std::string reportJson(std::string_view screen_name, const Report& report,
                       const std::optional<Failure>& failure) {
  Json weekdays = Json::object();
  for (std::string_view day : week) weekdays[std::string(day)] = countOf(report.days, day);
  Json hours = Json::array();
  for (std::string_view label : kHourLabels) hours.push_back(countOf(report.hours, label));
  auto textOrNull = [&](const std::string& text) {
    return report.tweets > 0 ? Json(text) : Json();
  };

  Json line = {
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
  // Service text is valid UTF-8 (the decoder refuses anything else); should
  // a byte ever be invalid, it is replaced rather than the line lost.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace flockscope
