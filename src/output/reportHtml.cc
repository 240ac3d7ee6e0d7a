/*
 * Renders finished analyses as one page: a section for each account with facts, charts, ranked
 * lists and top posts, then a comparison of the accounts. Cells and tables carry plain text that
 * is escaped only when the append functions write it, while charts arrive as finished markup and
 * go in as they are. htmlAccount makes both an account's section and the short summary its
 * comparison row needs. HtmlWriter streams the page start, the sections as they come and the
 * comparison at the end, keeping only summaries in between; reportHtml joins the same parts into
 * one string.
 */
#include "output/reportHtml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <utility>

#include "analysis/languages.h"
#include "analyzeDates.h"
#include "output/html.h"
#include "output/svg.h"

namespace flockscope {
namespace {

// The order is shared: kindValues returns its counts in it, the monthly chart and the facts pair
// the two by index, and writeComparison spells the same four names in its header. A change here
// has to be made in all of them.
constexpr std::array<std::string_view, 4> kKinds = {"original", "reply", "retweet", "quote"};

std::array<std::int64_t, 4> kindValues(const KindCounts& kinds) {
  return {kinds.original, kinds.reply, kinds.retweet, kinds.quote};
}

// A cell of a table: text, escaped; a link when `href` is an http(s)
// address; right-aligned when numeric.
struct Cell {
  std::string text;
  // Not checked here: html::link decides when the cell is written, and an address it refuses
  // leaves only the text.
  std::string href;
  bool numeric = false;
  bool post = false;  // a post's text: its line breaks kept
};

Cell number(std::int64_t value) { return Cell{std::to_string(value), {}, true}; }
// Shortens but does not escape; appendRow escapes when it writes the cell, so escaping here would
// show the references themselves.
Cell label(std::string_view text) {
  return Cell{html::shortened(text, kHtmlLabelCodePoints), {}, false};
}

// Unlike html::Table, whose cells are bare strings aligned by column number, this one lets each
// cell carry its own link, alignment and post flag.
struct Table {
  std::string caption;
  std::vector<std::string> header;
  std::vector<std::vector<Cell>> rows;
};

// The table's caption and header, up to its first row.
void appendTableStart(std::string& out, const Table& table) {
  out += "<table><caption>";
  html::appendText(out, table.caption);
  out += "</caption>\n<thead><tr>";
  for (std::size_t i = 0; i < table.header.size(); ++i) {
    // Headers are aligned by position: the first names the row and stays left, and those after it
    // are right-aligned without a look at the cells below.
    out += i == 0 ? "<th scope=\"col\">" : "<th scope=\"col\" class=\"num\">";
    html::appendText(out, table.header[i]);
    out += "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
}

void appendRow(std::string& out, const std::vector<Cell>& row) {
  out += "<tr>";
  for (const Cell& cell : row) {
    out += cell.numeric ? "<td class=\"num\">" : cell.post ? "<td class=\"post\">" : "<td>";
    // A post's cell never becomes a link, even with `href` set. Its line feeds pass through the
    // escaping unchanged, and the "post" class makes them visible through white-space:pre-line.
    if (cell.post) {
      html::appendPostText(out, cell.text);
    } else if (cell.href.empty()) {
      html::appendText(out, cell.text);
    } else {
      out += html::link(cell.href, cell.text);
    }
    out += "</td>";
  }
  out += "</tr>\n";
}

// Kept apart from appendTable because writeComparison writes its rows to a stream one by one and
// has to close the table itself.
constexpr std::string_view kTableEnd = "</tbody></table>\n";

void appendTable(std::string& out, const Table& table) {
  appendTableStart(out, table);
  for (const auto& row : table.rows) appendRow(out, row);
  out += kTableEnd;
}

// A chart's heading, the chart, and its table folded under it (shown when
// printed).
void appendFigure(std::string& out, std::string_view chart, const Table& table,
                  std::string_view note = {}) {
  // The caption is written twice, here as the figure's heading and again inside the folded table,
  // so that the table still has a name of its own.
  out += "<figure>\n<h3>";
  html::appendText(out, table.caption);
  out += "</h3>\n";
  if (!note.empty()) {
    out += "<p class=\"muted\">";
    html::appendText(out, note);
    out += "</p>\n";
  }
  out += chart;
  out += "<details><summary>Table</summary>\n";
  appendTable(out, table);
  out += "</details>\n</figure>\n";
}

// "@" and the name as a label shows it.
std::string atName(std::string_view name) {
  std::string shown = "@";
  // The limit applies to the name without its "@". Shortening a name that was already shortened to
  // the same limit changes nothing, so names taken from a summary can pass through here again.
  shown += html::shortened(name, kHtmlLabelCodePoints);
  return shown;
}

// `url`, or "" when it is longer than a page links.
std::string linkable(std::string url) {
  // Too long an address is dropped whole, because a cut one would lead somewhere else. The limit
  // counts bytes, not code points.
  return url.size() <= kHtmlAddressBytes ? std::move(url) : std::string();
}

// The addresses of `links`, "" where the network gives none.
std::string accountLink(const PostLinks& links, std::string_view name) {
  // Either function of `links` may be null, so each is tested before its call; the empty string
  // then makes the cell or heading plain text.
  return links.account != nullptr ? linkable(links.account(name)) : std::string();
}
std::string postLink(const PostLinks& links, std::string_view name, std::int64_t id) {
  return links.post != nullptr ? linkable(links.post(name, id)) : std::string();
}

// A ranked list's first kHtmlRankedRows rows, the most counted first, and
// how many rows it has.
struct RankedRows {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  // Counted before the cut, so that appendRanked can tell a shortened list from a complete one.
  std::size_t total = 0;
};

// `key` and `count` are pointers to members, which lets one template serve every row type. It
// takes the front of `rows` without sorting, so they must arrive with the highest counts first.
template <class Row, class Key, class Count>
RankedRows firstRows(const std::vector<Row>& rows, Key key, Count count) {
  RankedRows out;
  out.total = rows.size();
  const std::size_t shown = std::min(rows.size(), kHtmlRankedRows);
  out.rows.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) out.rows.emplace_back(rows[i].*key, rows[i].*count);
  return out;
}

// The rows made by rowsAbove are a temporary that lasts until the template returns; that is enough
// because RankedRows holds copies of the keys and counts.
RankedRows firstRows(const CountTable& table, std::int64_t threshold) {
  return firstRows(rowsAbove(table, threshold), &CountRow::key, &CountRow::count);
}

// A ranked list as bars and as a table.
struct Ranked {
  std::string caption;
  std::string label_header;
  std::string count_header;
  RankedRows ranked;
  std::string none;            // the note when there are none
  bool profile_links = false;  // labels are screen names
};

// Fills the bars and the table in one pass over the same rows, so the chart and its table cannot
// disagree in content or order.
void appendRanked(std::string& out, const Ranked& ranked, const PostLinks& links) {
  const auto& rows = ranked.ranked.rows;
  Table table{ranked.caption, {ranked.label_header, ranked.count_header}, {}};
  std::vector<svg::Bar> bars;
  bars.reserve(rows.size());
  table.rows.reserve(rows.size());
  for (const auto& [key, count] : rows) {
    bars.push_back({key, count});
    Cell cell = label(key);
    // The address is built from the whole key, not from the cell's shortened label, which may end
    // in "…" and would then name a different account.
    if (ranked.profile_links) cell.href = accountLink(links, key);
    table.rows.push_back({std::move(cell), number(count)});
  }
  std::string note;
  // Three cases: no rows gives the list's own note, a cut list says how much is shown (40 rows of
  // 132 give "The first 40 of 132."), and a complete list gets no note.
  if (rows.empty()) {
    note = ranked.none;
  } else if (rows.size() < ranked.ranked.total) {
    note = "The first " + std::to_string(rows.size()) + " of " +
           std::to_string(ranked.ranked.total) + ".";
  }
  // Without rows the chart is left out, but the heading, the note and an empty table remain, so an
  // empty list still has its place in the section.
  appendFigure(out, rows.empty() ? std::string() : svg::rankedBars(ranked.caption, bars), table,
               note);
}

// A fact whose value is the caller's markup.
void appendFactMarkup(std::string& out, std::string_view term, std::string_view markup,
                      bool wide = false) {
  out += wide ? "<div class=\"wide\"><dt>" : "<div><dt>";
  html::appendText(out, term);
  out += "</dt><dd>";
  // Written raw, so the caller must have escaped any text in it; appendFact does that for plain
  // values before it comes here.
  out += markup;
  out += "</dd></div>";
}

void appendFact(std::string& out, std::string_view term, std::string_view value,
                bool wide = false) {
  appendFactMarkup(out, term, html::escapeText(value), wide);
}

void appendMonths(std::string& out, const ActivityCalendar& calendar) {
  // Comparing first keeps the unsigned subtraction from wrapping when there are few months. The
  // tail is what is shown, so `months` must run from oldest to newest for the note below to be
  // true.
  const std::size_t first =
      calendar.months.size() > kHtmlMonths ? calendar.months.size() - kHtmlMonths : 0;
  Table table{"Posts per month", {"month"}, {}};
  // One column for the month and one for each kind, five in all, matching the label and four
  // numbers that each row gets below.
  for (std::string_view kind : kKinds) table.header.emplace_back(kind);
  std::vector<svg::StackedColumn> columns;
  columns.reserve(calendar.months.size() - first);
  table.rows.reserve(calendar.months.size() - first);
  for (std::size_t i = first; i < calendar.months.size(); ++i) {
    const MonthCounts& month = calendar.months[i];
    const auto values = kindValues(month.kinds);
    columns.push_back({month.month, {values.begin(), values.end()}});
    std::vector<Cell> row{label(month.month)};
    for (std::int64_t value : values) row.push_back(number(value));
    table.rows.push_back(std::move(row));
  }
  std::string note;
  if (first > 0) {
    note = "The newest " + std::to_string(kHtmlMonths) + " of " +
           std::to_string(calendar.months.size()) + " months.";
  }
  // The names of the stacked parts, in the order in which each column's values were filled.
  const std::vector<std::string> series(kKinds.begin(), kKinds.end());
  appendFigure(out, svg::stackedColumns("Posts per month", series, columns), table, note);
}

void appendWeek(std::string& out, const Report& report, const ActivityCalendar& calendar) {
  Table map{"Posts by weekday and hour", {"weekday"}, {}};
  for (std::string_view hour : kHourLabels) map.header.emplace_back(hour);
  for (std::size_t day = 0; day < 7; ++day) {
    std::vector<Cell> row{label(week[day])};
    // A row has as many numbers as the day has hours in `week_hours`, so these must match
    // kHourLabels in count and order or the columns shift under their headers.
    for (std::int64_t count : calendar.week_hours[day]) row.push_back(number(count));
    map.rows.push_back(std::move(row));
  }
  appendFigure(out, svg::heatMap("Posts by weekday and hour", calendar.week_hours), map);

  Table days{"Posts by weekday", {"weekday", "posts"}, {}};
  std::vector<svg::Bar> day_bars;
  // Walks the fixed weekday labels and looks each count up, so the bars stand in week order
  // whatever order the report's own counts have. The hours below work the same way.
  for (std::string_view day : week) {
    day_bars.push_back({std::string(day), countOf(report.days, day)});
    days.rows.push_back({label(day), number(countOf(report.days, day))});
  }
  Table hours{"Posts by hour", {"hour", "posts"}, {}};
  std::vector<svg::Bar> hour_bars;
  for (std::string_view hour : kHourLabels) {
    hour_bars.push_back({std::string(hour), countOf(report.hours, hour)});
    hours.rows.push_back({label(hour), number(countOf(report.hours, hour))});
  }
  appendFigure(out, svg::columns("Posts by weekday", day_bars), days);
  appendFigure(out, svg::columns("Posts by hour", hour_bars), hours);
}

// When the counts of `posts` were read, from the earliest to the latest
// known time; nothing when no time is known.
void appendCountsRead(std::string& out, const std::vector<TopPost>& posts) {
  // Both pointers point into `posts` and are used only within this call.
  const TopPost* earliest = nullptr;
  const TopPost* latest = nullptr;
  for (const TopPost& post : posts) {
    // Posts without a known time are passed over, so the range speaks only for the others.
    if (!post.counts_read_at) continue;
    if (earliest == nullptr || *post.counts_read_at < *earliest->counts_read_at) earliest = &post;
    if (latest == nullptr || *post.counts_read_at > *latest->counts_read_at) latest = &post;
  }
  // The first post with a known time sets both pointers, so testing one of them covers both.
  if (earliest == nullptr) return;
  out += "<p class=\"muted\">Counts as read on ";
  html::appendText(out, earliest->counts_read_local);
  // Compares the texts shown, not the instants: two different times that print alike give one date
  // instead of a range with equal ends.
  if (latest->counts_read_local != earliest->counts_read_local) {
    out += " to ";
    html::appendText(out, latest->counts_read_local);
  }
  out += ".</p>\n";
}

void appendTopPosts(std::string& out, std::string_view name, const std::vector<TopPost>& posts,
                    const PostLinks& links) {
  Table table{"Top posts", {"post", "date", "likes", "reposts", "link"}, {}};
  // An absent count is shown as a dash and not as 0, which would claim that the post was read and
  // had none. It stays right-aligned with the numbers.
  auto count = [](const std::optional<std::int64_t>& value) {
    return value ? number(*value) : Cell{"\xe2\x80\x93", {}, true};  // an en dash
  };
  for (const TopPost& post : posts) {
    const std::string id = std::to_string(post.id);
    // The id is the cell's text, so the post can still be identified when no address is found or
    // the address is too long to link.
    Cell link{id, {}, false};
    // The post's own address where its network gives one, else the one
    // its network's links make.
    link.href = linkable(html::safeHttpUrl(post.url).starts_with("https://")
                             ? html::safeHttpUrl(post.url)
                             : postLink(links, name, post.id));
    table.rows.push_back({Cell{html::shortened(post.text, kHtmlPostCodePoints), {}, false, true},
                          Cell{post.local_time, {}, false}, count(post.likes), count(post.reposts),
                          std::move(link)});
  }
  out += "<figure class=\"top\">\n<h3>Top posts</h3>\n";
  if (posts.empty()) {
    out += "<p class=\"muted\">No post carries like or repost counts.</p>\n";
    // The table, empty, as the other lists keep theirs.
    out += "<details><summary>Table</summary>\n";
    appendTable(out, table);
    out += "</details>\n";
  } else {
    // The table stands open here, since unlike the other figures this one has no chart above it.
    appendTable(out, table);
    appendCountsRead(out, posts);
  }
  out += "</figure>\n";
}

// The section's heading and error notice.
void appendHeading(std::string& out, std::string_view name, const AccountAnalysis& analysis,
                   const std::optional<Failure>& failure) {
  out += "<h2>";
  const std::string shown = atName(name);
  const std::string url = accountLink(analysis.links, name);
  out += url.empty() ? html::escapeText(shown) : html::link(url, shown);
  out += "</h2>\n";
  // The notice does not replace the section: what was analysed despite the failure still follows
  // it.
  if (failure) {
    out += "<p class=\"notice\" role=\"alert\"><strong>Error:</strong> ";
    html::appendText(out, html::shortened(failure->message, 4 * kHtmlLabelCodePoints));
    out += "</p>\n";
  }
}

// Reached only for an account with at least one post, as accountSection returns before it
// otherwise.
void appendFacts(std::string& out, const AccountAnalysis& analysis) {
  const Report& report = analysis.report;
  const Activity& activity = analysis.activity;
  out += "<dl class=\"facts\">";
  appendFact(out, "Period", report.first_local_time + " \xe2\x80\x93 " + report.last_local_time,
             true);
  appendFact(out, "Time zone", activity.time_zone);
  appendFact(out, "Posts", std::to_string(report.tweets));
  const auto kinds = kindValues(activity.calendar.kinds);
  std::string kinds_text;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (i != 0) kinds_text += ", ";
    kinds_text += std::string(kKinds[i]) + " " + std::to_string(kinds[i]);
  }
  appendFact(out, "Kinds", kinds_text, true);
  appendFact(out, "Distinct words", std::to_string(report.words.size()));
  if (!activity.languages.empty()) {
    std::string languages;
    // At most eight languages are listed. With ten, the first eight are followed by ", …"; with
    // eight or fewer, nothing is added.
    const std::size_t shown_languages = std::min<std::size_t>(activity.languages.size(), 8);
    for (std::size_t i = 0; i < shown_languages; ++i) {
      if (i != 0) languages += ", ";
      // Each name gets its own isolate, so that a right-to-left name cannot move the count or
      // comma beside it. This makes the string markup, which is why it goes to appendFactMarkup
      // and not to appendFact, where the tags would be escaped.
      html::appendIsolated(languages,
                           html::shortened(languageName(activity.languages[i].lang), 32));
      languages += ' ';
      languages += std::to_string(activity.languages[i].count);
    }
    if (shown_languages < activity.languages.size()) languages += ", \xe2\x80\xa6";
    appendFactMarkup(out, "Languages", languages, true);
  }
  out += "</dl>\n";
}

// Each braced list fills Ranked in the order of its fields, so a field added in the middle would
// shift the values here.
void appendRankedLists(std::string& out, const AccountAnalysis& analysis) {
  const Report& report = analysis.report;
  const Activity& activity = analysis.activity;
  const PostLinks& links = analysis.links;
  appendRanked(
      out, {"Clients", "client", "posts", firstRows(report.sources, 0), "No client given."}, links);
  appendRanked(out,
               {"Words", "word", "count", firstRows(report.words, kWordThreshold),
                "No word counted more than " + std::to_string(kWordThreshold) + " times."},
               links);
  appendRanked(out,
               {"Content words", "word", "count",
                firstRows(activity.content_words, &WordCount::word, &WordCount::count),
                "No content word counted twice."},
               links);
  appendRanked(out,
               {"Hashtags", "hashtag", "count", firstRows(report.hashtags, kHashtagThreshold),
                "No hashtag counted more than " + std::to_string(kHashtagThreshold) + " times."},
               links);
  const AccountCounts& accounts = activity.accounts;
  // The closing `true` marks the keys as screen names and so links each label to its profile; the
  // lists without it stay plain text, the domains among them.
  appendRanked(out,
               {"Mentioned", "account", "posts",
                firstRows(accounts.mentioned, &NameCount::screen_name, &NameCount::count),
                "No account mentioned.", true},
               links);
  appendRanked(out,
               {"Replied to", "account", "replies",
                firstRows(accounts.replied_to, &NameCount::screen_name, &NameCount::count),
                "No reply to another account.", true},
               links);
  appendRanked(out,
               {"Reposted", "account", "reposts",
                firstRows(accounts.reposted, &NameCount::screen_name, &NameCount::count),
                "No repost of another account.", true},
               links);
  appendRanked(out,
               {"Domains", "domain", "posts",
                firstRows(activity.domains, &DomainCount::domain, &DomainCount::count), "No link."},
               links);
}

std::string accountSection(std::string_view name, std::size_t index,
                           const AccountAnalysis& analysis, const std::optional<Failure>& failure) {
  std::string out =
      "<section class=\"account\" id=\"account-" + std::to_string(index + 1) + "\">\n";
  // The heading comes before the test for posts, so an account whose read failed with nothing to
  // show still gets its error notice.
  appendHeading(out, name, analysis, failure);
  // This early return has to close the section itself.
  if (analysis.report.tweets == 0) {
    out += "<p class=\"muted\">No posts to analyse.</p>\n</section>\n";
    return out;
  }
  appendFacts(out, analysis);
  appendMonths(out, analysis.activity.calendar);
  appendWeek(out, analysis.report, analysis.activity.calendar);
  appendRankedLists(out, analysis);
  appendTopPosts(out, name, analysis.activity.top_posts, analysis.links);
  out += "</section>\n";
  return out;
}

// The comparison's row of the account `s`.
std::vector<Cell> comparisonRow(const AccountSummary& s) {
  // The cells follow the header in writeComparison: name, posts, four kinds, four texts and the
  // client make eleven, as many as it has titles. Nothing checks this, so change both together.
  std::vector<Cell> row{Cell{atName(s.name), s.link, false}, number(s.posts)};
  for (std::int64_t value : kindValues(s.kinds)) row.push_back(number(value));
  for (const std::string* text : {&s.first, &s.last, &s.busiest_weekday, &s.busiest_hour}) {
    row.push_back(Cell{*text, {}, false});
  }
  row.push_back(label(s.main_client));
  return row;
}

// The comparison of `summaries`, in a box that scrolls sideways when the
// table is wider than the page, written a row at a time.
void writeComparison(std::ostream& out, const std::vector<AccountSummary>& summaries) {
  // Only the caption and header are used; `rows` stays empty because the rows go straight to the
  // stream.
  const Table table{"Accounts",
                    {"account", "posts", "original", "reply", "retweet", "quote", "first post",
                     "last post", "busiest weekday", "busiest hour", "main client"},
                    {}};
  std::string text = "<section class=\"comparison\" id=\"accounts\">\n<h2>Accounts</h2>\n";
  // The tabindex lets the box take the keyboard focus, so that it can be scrolled without a mouse.
  text += "<div class=\"scroll\" role=\"region\" aria-label=\"Accounts\" tabindex=\"0\">\n";
  appendTableStart(text, table);
  out << text;
  for (const AccountSummary& summary : summaries) {
    // One buffer serves all rows, so memory holds a single row at a time and not the whole table.
    text.clear();
    appendRow(text, comparisonRow(summary));
    out << text;
  }
  out << kTableEnd << "</div>\n</section>\n";
}

// The report's own style, after the page's and the charts'.
constexpr std::string_view kReportStyle = R"css(
:root{--notice-bg:#fff1e5;--notice-fg:#7a2e00;--notice-rule:#f0a060}
@media (prefers-color-scheme:dark){:root{--notice-bg:#3a1d0a;--notice-fg:#ffc999;--notice-rule:#a05a20}}
header p{margin:.2rem 0}
h2 a{text-decoration:none}
h3{font-size:1rem;margin:1.4rem 0 .3rem}
figure{margin:0 0 1rem}
figure svg.chart{margin:.2rem 0 .4rem}
.facts{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:.5rem 1.2rem;margin:.6rem 0 1rem}
@media (max-width:40rem){.facts{grid-template-columns:repeat(2,minmax(0,1fr))}}
.facts .wide{grid-column:span 2}
figure.top caption{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}
.facts div{border-left:3px solid var(--rule);padding-left:.5rem}
.facts dt{font-size:.8rem;color:var(--muted)}
.facts dd{margin:0;font-weight:600}
.notice{background:var(--notice-bg);color:var(--notice-fg);border-left:4px solid var(--notice-rule);padding:.5rem .75rem}
details{margin:0 0 .5rem}
summary{cursor:pointer;color:var(--muted);font-size:.85rem}
td.post{white-space:pre-line;min-width:16rem}
.comparison table{font-size:.85rem;width:auto;min-width:100%}
.comparison td,.comparison th{overflow-wrap:normal;white-space:nowrap}
.scroll{overflow-x:auto;max-width:100%}
a[href^="#"]{overflow-wrap:normal}
@media print{a[href^="#"]::after{content:none}.scroll{overflow:visible}}
@media print{summary{display:none}details::details-content{content-visibility:visible;display:contents}
section.account{break-before:page}section.account:first-of-type{break-before:auto}
figure{break-inside:avoid}}
)css";

}  // namespace

HtmlAccount htmlAccount(const Account& account, std::size_t index, const AccountAnalysis& analysis,
                        const std::optional<Failure>& failure) {
  HtmlAccount html;
  AccountSummary& summary = html.summary;
  const Summary& sums = analysis.summary;
  // Only the summary takes the shortened name; the link and the section below are made from the
  // whole one.
  summary.name = html::shortened(account.name, kHtmlLabelCodePoints);
  summary.link = accountLink(analysis.links, account.name);
  summary.posts = analysis.report.tweets;
  summary.kinds = analysis.activity.calendar.kinds;
  // A missing value becomes an empty string and then an empty cell in the comparison.
  summary.first = sums.first_date.value_or("");
  summary.last = sums.last_date.value_or("");
  summary.busiest_weekday = sums.busiest_weekday.value_or("");
  summary.busiest_hour = sums.busiest_hour.value_or("");
  summary.main_client = html::shortened(sums.main_client.value_or(""), kHtmlLabelCodePoints);
  html.section = accountSection(account.name, index, analysis, failure);
  return html;
}

std::string htmlPageStart(const std::vector<std::string>& names) {
  html::Page page;
  std::string shown;
  // Names at most five accounts: seven give five names and ", …". `shown` is plain text for the
  // title, which cannot hold markup, and `isolated` is the same list as markup for the page
  // itself.
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
    if (i != 0) shown += ", ";
    shown += atName(names[i]);
  }
  if (names.size() > 5) shown += ", \xe2\x80\xa6";
  std::string isolated;  // each name in its own isolate
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
    if (i != 0) isolated += ", ";
    html::appendIsolated(isolated, atName(names[i]));
  }
  if (names.size() > 5) isolated += ", \xe2\x80\xa6";
  page.title = names.size() == 1 ? "Flockscope: " + shown
                                 : "Flockscope: " + std::to_string(names.size()) + " accounts";
  // The report's rules come last, so that they win over the page's and the charts' where selectors
  // weigh the same.
  page.style =
      std::string(html::pageStyle()) + std::string(svg::chartStyle()) + std::string(kReportStyle);
  std::string out = html::pageStart(page);
  out += "<header>\n<h1>Flockscope report</h1>\n";
  if (names.size() != 1) {
    out += "<p class=\"muted\">";
    // `isolated` was escaped as it was built, so it is written as it is.
    out += names.empty() ? std::string("No account.")
                         : std::to_string(names.size()) + " accounts: " + isolated;
    out += "</p>\n";
  }
  // The link's target is the section that writeComparison makes. The test has to agree with the
  // one that reportHtml and writeRunEnd pass as `compared`, or the link would lead nowhere.
  if (names.size() >= 2) {
    out += "<p><a href=\"#accounts\">The accounts compared</a>, at the end of the page.</p>\n";
  }
  out += "</header>\n";
  return out;
}

void writeHtmlPageEnd(std::ostream& out, const std::vector<AccountSummary>& summaries,
                      bool compared) {
  if (compared) writeComparison(out, summaries);
  out << html::pageEnd();
}

std::string reportHtml(const std::vector<HtmlAccount>& accounts) {
  std::vector<std::string> names;
  std::vector<AccountSummary> summaries;
  // An estimate to avoid regrowing the string while sections are added; if it falls short, the
  // string still grows as needed.
  std::size_t size = kHtmlFrameBound;
  for (const HtmlAccount& account : accounts) {
    names.push_back(account.summary.name);
    summaries.push_back(account.summary);
    size += account.section.size() + kHtmlComparisonRowBound;
  }
  std::string page;
  page.reserve(size);
  page += htmlPageStart(names);
  for (const HtmlAccount& account : accounts) page += account.section;
  std::ostringstream end;
  writeHtmlPageEnd(end, summaries, names.size() >= 2);
  page += std::move(end).str();
  return page;
}

// The title and the header name the accounts before the first one is written, so `names_` has to
// be complete by now.
void HtmlWriter::writeRunStart(std::ostream& out) { out << htmlPageStart(names_); }

void HtmlWriter::writeReport(const Account& account, const AccountAnalysis& analysis,
                             const std::optional<Failure>& failure, std::ostream& out) {
  // The number of summaries kept so far is this account's index, so the ids run account-1,
  // account-2 and on in writing order. It must be read before the summary is added.
  HtmlAccount html = htmlAccount(account, summaries_.size(), analysis, failure);
  summaries_.push_back(std::move(html.summary));
  out << html.section;
}

void HtmlWriter::writeRunEnd(std::ostream& out) {
  // Decided by the names, as in the page start, and not by the summaries, so the link written
  // there has its target even if fewer accounts were reported.
  writeHtmlPageEnd(out, summaries_, names_.size() >= 2);
  // Emptied so that another run with this writer numbers its sections from account-1 again and
  // compares only its own accounts.
  summaries_.clear();
}

}  // namespace flockscope
