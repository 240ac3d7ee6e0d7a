// The program as a whole: start-up banner, set-up and the command menu.
#ifndef FLOCKSCOPE_MENU_H_
#define FLOCKSCOPE_MENU_H_

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>

#include "api/transport.h"
#include "getUserTweets.h"
#include "terminalText.h"

namespace flockscope {

// Exit status after option "0".
inline constexpr int kExitStatusOnQuit = 3;
// Exit status when standard output cannot be written.
inline constexpr int kExitStatusOnWriteFailure = 1;

// What the command line can change of a session.
struct Settings {
  std::filesystem::path config = "twitterConfig.json";  // the credentials file
  FetchOptions fetch;
};

// Runs the menu on `newcommand` until option "0" (returns 3) or the end of
// input (prints "\n", returns 0). An analysis that runs out of memory ends
// with the line "error: out of memory" on `console.err`. When `console.out`
// cannot be written it stops at once, with the line "error: write standard
// output: <reason>" on `console.err`, and returns 1.
int runMenu(TwitterClient& client, LineReader& newcommand, const FetchOptions& options,
            const Console& console);

// Prints the banner, reads the credentials file (twitterConfig.json in the
// working directory unless `settings` names another), builds the client over
// `transport` and runs the menu on `in`; returns the exit status. Standard
// output is checked where it is flushed: before the file is read, at every
// read of a line, before a fetch and at the end; when it cannot be written,
// runFlockscope stops as runMenu does.
int runFlockscope(std::istream& in, const Console& console, std::unique_ptr<Transport> transport,
                  const Settings& settings = {});

}  // namespace flockscope

#endif  // FLOCKSCOPE_MENU_H_
