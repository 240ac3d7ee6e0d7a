// The menu's analysis of one account (getUserTweets), and the whole
// analysis of one named account (analyzeAccount), over the fetch driver.
#ifndef FLOCKSCOPE_GET_USER_TWEETS_H_
#define FLOCKSCOPE_GET_USER_TWEETS_H_

#include <optional>
#include <string>

#include "api/pageClient.h"
#include "base/clock.h"
#include "base/failure.h"
#include "base/lineReader.h"
#include "base/settings.h"
#include "base/terminalText.h"
#include "fetch/timelineFetch.h"
#include "output/reportWriter.h"

namespace flockscope {

class PostStore;

// One account's whole analysis, after its name is known, as a run of that
// one account (RunOutput): the writer's start, the fetch (with its progress
// line when `console.progress`, its waiting lines and its "error: " line on
// `console.err`), then the report. With `store`, the fetch is kept in it
// (fetchAccounts) and the report is of the newest stored posts, with an
// "error: " line after it when the store cannot be written. A failure when
// standard output cannot be written (nothing is fetched then), or the store
// read. The report is analysed by `analysis`.
std::optional<Failure> analyzeAccount(PageClient& client, Clock& clock, const std::string& username,
                                      const FetchOptions& options, ReportWriter& writer,
                                      const Console& console, PostStore* store = nullptr,
                                      const AnalysisSettings& analysis = {});

// One analysis run of the menu: asks for a screen name on `console.out`,
// reads it from `newcommand` and analyses that account as text, by
// `analysis`. A failure when standard output cannot be written.
std::optional<Failure> getUserTweets(PageClient& client, Clock& clock, LineReader& newcommand,
                                     const FetchOptions& options, const Console& console,
                                     PostStore* store = nullptr,
                                     const AnalysisSettings& analysis = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_GET_USER_TWEETS_H_
