// The HTML report: one self-contained page for a whole run (no script, the
// style inline, every chart an inline SVG whose numbers are also in a table),
// a section per account in the run's order and, with two accounts or more,
// a table comparing them at the end, linked from the top.
//
// Size: a section holds at most kHtmlRankedRows rows of each ranked list,
// the last kHtmlMonths months, labels of at most kHtmlLabelCodePoints code
// points and post texts of at most kHtmlPostCodePoints, so that it stays
// under kHtmlSectionBound bytes whatever the number of posts; a row of the
// comparison stays under kHtmlComparisonRowBound. The writer writes each
// section as soon as it is made and keeps only the comparison's rows.
#ifndef FLOCKSCOPE_OUTPUT_REPORT_HTML_H_
#define FLOCKSCOPE_OUTPUT_REPORT_HTML_H_

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/activity.h"
#include "base/failure.h"
#include "model/account.h"
#include "output/reportWriter.h"

namespace flockscope {

// The rows shown of a ranked list (clients, words, hashtags, accounts,
// domains): its first ones, the most counted.
inline constexpr std::size_t kHtmlRankedRows = 20;
// The months shown: the newest ones, one column and one row each.
inline constexpr std::size_t kHtmlMonths = 300;
// Labels in tables (words, names, clients, domains) are cut to this many
// code points, post texts to kHtmlPostCodePoints, both ending in "…" when
// cut (charts cut their labels shorter, see svg::kMaxLabelCodePoints).
inline constexpr std::size_t kHtmlLabelCodePoints = 64;
inline constexpr std::size_t kHtmlPostCodePoints = 560;
// An account's section is never larger than this.
inline constexpr std::size_t kHtmlSectionBound = 400 * 1024;
// An address longer than this many bytes is shown as text, not linked.
inline constexpr std::size_t kHtmlAddressBytes = 1024;
// An account's row of the comparison is never larger than this.
inline constexpr std::size_t kHtmlComparisonRowBound = 8 * 1024;
// What the page holds besides its sections and comparison rows (its head,
// style, header and the comparison's frame) is never larger than this.
inline constexpr std::size_t kHtmlFrameBound = 16 * 1024;

// What the comparison table shows of an account.
struct AccountSummary {
  std::string name;  // cut to kHtmlLabelCodePoints code points
  std::string link;  // the address of its page; "" when it has none
  std::int64_t posts = 0;
  KindCounts kinds;
  std::string first, last;  // dates of the oldest and newest post, "" without posts
  std::string busiest_weekday, busiest_hour, main_client;  // "" when none
};

// One account as the page shows it.
struct HtmlAccount {
  AccountSummary summary;
  std::string section;  // its <section>
};

// The account (the run's `index`-th, from 0) from its analysis, and the
// failure that ended its fetch, if one did.
HtmlAccount htmlAccount(const Account& account, std::size_t index, const AccountAnalysis& analysis,
                        const std::optional<Failure>& failure);

// The page's start for a run of the accounts `names`: its head, the
// header naming them and, with two names or more, a link to the comparison.
std::string htmlPageStart(const std::vector<std::string>& names);

// Writes the page's end to `out`: the comparison of `summaries`, a row at a
// time, when `compared` (the start had two names or more), then the end.
void writeHtmlPageEnd(std::ostream& out, const std::vector<AccountSummary>& summaries,
                      bool compared);

// The page of `accounts`, in their order: the start for their names, their
// sections, the end.
std::string reportHtml(const std::vector<HtmlAccount>& accounts);

// The page of a run of the accounts `names`: its start before the first
// account, each account's section as soon as it is analysed (only its row
// of the comparison kept), and the end at the run's end.
class HtmlWriter : public ReportWriter {
 public:
  explicit HtmlWriter(std::vector<std::string> names) : names_(std::move(names)) {}
  void writeRunStart(std::ostream& out) override;
  void writeStart(std::string_view, std::ostream&) override {}
  bool wantsActivity() const override { return true; }
  void writeReport(const Account& account, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure, std::ostream& out) override;
  void writeRunEnd(std::ostream& out) override;

 private:
  std::vector<std::string> names_;         // the run's accounts, for the page's start
  std::vector<AccountSummary> summaries_;  // the comparison's rows, until the run's end
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_OUTPUT_REPORT_HTML_H_
