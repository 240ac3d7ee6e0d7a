// The program as a whole: start-up banner, set-up and the command menu.
#ifndef FLOCKSCOPE_RUN_MENU_H_
#define FLOCKSCOPE_RUN_MENU_H_

#include <istream>
#include <memory>

#include "analysis/activity.h"
#include "api/pageClient.h"
#include "api/transport.h"
#include "base/clock.h"
#include "base/lineReader.h"
#include "base/settings.h"
#include "base/terminalText.h"
#include "getUserTweets.h"

namespace flockscope {

// Runs the menu on `newcommand` until option "0" (returns kExitQuit) or the
// end of input (prints "\n", returns kExitSuccess). An analysis that runs out
// of memory ends with the line "error: out of memory" on `console.err`.
// When `console.out` cannot be written it stops at once, with the line
// "error: write standard output: <reason>" on `console.err`, and returns
// kExitFailure.
// With `store`, each analysis is kept in it (see analyzeAccount). Each
// report is analysed by `analysis`.
int runMenu(PageClient& client, Clock& clock, LineReader& newcommand, const FetchOptions& options,
            const Console& console, PostStore* store = nullptr,
            const AnalysisSettings& analysis = {});

// Prints the banner, reads the credentials file (twitterConfig.json in the
// working directory unless `settings` names another), builds the client over
// `transport` and runs the menu on `in`; returns the exit status. Standard
// output is checked where it is flushed: before the file is read, at every
// read of a line, before a fetch and at the end; when it cannot be written,
// runFlockscope stops as runMenu does.
int runFlockscope(std::istream& in, const Console& console, std::unique_ptr<Transport> transport,
                  const Settings& settings, Clock& clock, PostStore* store = nullptr,
                  const AnalysisSettings& analysis = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_MENU_H_
