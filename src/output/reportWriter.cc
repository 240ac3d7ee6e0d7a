/*
 * Picks the writer for an output format and writes one account's output in two steps: a start,
 * flushed before the posts are fetched, and an end that reports the fetch failure, finishes the
 * analysis and hands it to the writer. The end comes in two forms, one for posts still to be
 * counted and one for an analysis that has counted them. Both return only the failure of the last
 * flush: a fetch failure is printed and passed to the writer, not returned.
 */
#include "output/reportWriter.h"

#include <new>
#include <utility>

#include "model/network.h"
#include "output/reportHtml.h"
#include "output/reportJson.h"
#include "output/reportText.h"

namespace flockscope {

std::unique_ptr<ReportWriter> makeReportWriter(Format format, const Palette& palette,
                                               const std::vector<std::string>& names) {
  // The text format leaves the switch by its break, so the return after it also serves any value
  // outside the enumerators.
  switch (format) {
    case Format::kJson:
      return std::make_unique<JsonWriter>();
    case Format::kHtml:
      return std::make_unique<HtmlWriter>(names);
    case Format::kText:
      break;
  }
  return std::make_unique<TextWriter>(palette, InvisibleText::kShown);
}

std::optional<Failure> writeAccountStart(ReportWriter& writer, std::string_view name,
                                         const Console& console) {
  writer.writeStart(name, console.out);
  return flushOutput(console.out, console.out_name);
}

bool formatShowsActivity(Format format) {
  // Asks a temporary writer made without colours or names, so the answer rests on the format
  // alone.
  return makeReportWriter(format, kNoColors, {})->wantsActivity();
}

Account accountOfName(std::string_view name, const AnalysisSettings& settings) {
  // Of a run of several networks, each account is its name's network's.
  return Account{settings.network_links ? networkOfName(name) : Service::kX, {}, std::string(name)};
}

const PostLinks& linksOfName(std::string_view name, const AnalysisSettings& settings) {
  // Without network_links the reference points into `settings`, so it is valid only as long as
  // they are.
  return settings.network_links ? settings.network_links(networkOfName(name)) : settings.links;
}

std::optional<Failure> writeAnalysisEnd(ReportWriter& writer, std::string_view name,
                                        PostAnalysis&& analysis,
                                        const std::optional<Failure>& failure,
                                        const Console& console, const AnalysisSettings& settings) {
  // A failed fetch does not end the account: the posts counted until then are still reported
  // below.
  if (failure) printError(console.err, *failure);
  try {
    // finish() and writeReport() both stand inside the try, so that want of memory in either leads
    // to the error line and the flush still runs.
    writer.writeReport(accountOfName(name, settings), std::move(analysis).finish(), failure,
                       console.out);
  } catch (const std::bad_alloc&) {
    // What the analysis held is freed on the way here.
    printError(console.err, outOfMemory());
  }
  return flushOutput(console.out, console.out_name);
}

std::optional<Failure> writeAccountEnd(ReportWriter& writer, std::string_view name,
                                       const std::vector<Tweet>& tweets,
                                       const std::optional<Failure>& failure,
                                       const Console& console, const AnalysisSettings& settings) {
  if (failure) printError(console.err, *failure);
  try {
    // Activity is counted only when this writer asks for it.
    PostAnalysis analysis(name, settings, writer.wantsActivity(), linksOfName(name, settings));
    for (const Tweet& tweet : tweets) analysis.add(tweet);
    writer.writeReport(accountOfName(name, settings), std::move(analysis).finish(), failure,
                       console.out);
  } catch (const std::bad_alloc&) {
    // What the analysis held is freed on the way here.
    printError(console.err, outOfMemory());
  }
  return flushOutput(console.out, console.out_name);
}

}  // namespace flockscope
