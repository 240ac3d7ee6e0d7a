// The report of one account as one line of JSON (JSON Lines).
#ifndef FLOCKSCOPE_OUTPUT_REPORT_JSON_H_
#define FLOCKSCOPE_OUTPUT_REPORT_JSON_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "analysis/activity.h"
#include "analysis/report.h"
#include "base/failure.h"
#include "model/account.h"
#include "output/reportWriter.h"

namespace flockscope {

// One JSON object, without a line end, with the members screen_name, tweets,
// first_created_at and last_created_at (null without tweets), distinct_words,
// words (counted more than 10 times), hashtags (more than 2 times), weekdays
// (Mon to Sun), hours (24 counts from 00h), sources, and error (null, or the
// failure that ended the fetch). Lists run from the highest count down, keys
// of one count in ascending byte order. Strings are the service's own text,
// their C0 and C1 control characters escaped (as \u0000..\u001f and
// \u0080..\u009f, or JSON's short forms), so that the line is inert on a
// terminal.
std::string reportJson(std::string_view screen_name, const Report& report,
                       const std::optional<Failure>& failure);

// The same object for the whole analysis: the report's members, then the
// activity's: time_zone, kinds, months (every month from the oldest post's to
// the newest's, with the posts of each kind), week_hours (7 arrays of 24
// counts, Monday and hour 0 first), replied_to, mentioned and reposted
// ({"screen_name", "count"}), domains ({"domain", "count"}), top_posts ({"id"
// as a string, "created_at", "text", "likes" and "reposts", null when the
// source gave none, and "counts_read_at", when the counts were read, as
// "YYYY-MM-DDTHH:MM:SSZ", null where unknown}), languages ({"lang", "count"}) and content_words
// ({"word", "count"}); then the summary's: busiest_weekday, busiest_hour,
// main_client, first_date and last_date, each null when absent.
std::string reportJson(const Account& account, const AccountAnalysis& analysis,
                       const std::optional<Failure>& failure);

// Nothing before the fetch; then the analysis' JSON line.
class JsonWriter : public ReportWriter {
 public:
  void writeStart(std::string_view, std::ostream&) override {}
  bool wantsActivity() const override { return true; }
  void writeReport(const Account& account, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure, std::ostream& out) override {
    out << reportJson(account, analysis, failure) << '\n';
  }
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_REPORT_JSON_H_
