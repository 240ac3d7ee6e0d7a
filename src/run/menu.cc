/*
 * Prints the start-up banner, connects a client and then loops over a text menu, taking one line
 * of input per round. runFlockscope flushes the banner, builds the client and one line reader, and
 * lends both to runMenu, which passes them on to each analysis. A failed write to standard output,
 * in either function or reported by an analysis, prints one error line and becomes kExitFailure.
 */
#include "run/menu.h"

#include <new>

#include "base/exitStatus.h"
#include "getUserTweets.h"
#include "readConfigTokensAndConnect.h"
#include "run/sourceRegistry.h"

namespace flockscope {
namespace {

int stopOnWriteFailure(const Console& console, const Failure& failure) {
  printError(console.err, failure);
  return kExitFailure;
}

}  // namespace

int runMenu(PageClient& client, Clock& clock, LineReader& newcommand, const FetchOptions& options,
            const Console& console, PostStore* store, const AnalysisSettings& analysis) {
  std::ostream& out = console.out;
  for (;;) {
    out << "\n\t1 - Analyze username\n\t0 - Exit script\noption to select: ";
    std::optional<std::string> line = newcommand.readLine();
    // Checked before the answer is used, so a prompt that could not be written stops the menu even
    // when input has ended.
    if (std::optional<Failure> failure = flushOutput(out)) {
      return stopOnWriteFailure(console, *failure);
    }
    if (!line) {
      // Input has ended: leave rather than read nothing forever.
      out << '\n';
      return kExitSuccess;
    }
    // A view into `line`, which outlives this round. An empty line matches no option and is
    // answered as invalid.
    std::string_view option = trimWhiteSpace(*line);
    if (option == "0") {
      out << "selected 0 - exit script\n";
      return kExitQuit;
    } else if (option == "1") {
      out << "selected 1 - Analyze username\n";
      // Stays empty when the analysis throws bad_alloc, so the loop goes on.
      std::optional<Failure> failure;
      try {
        failure = getUserTweets(client, clock, newcommand, options, console, store, analysis);
      } catch (const std::bad_alloc&) {
        // What the run held, its progress line included, is freed on the
        // way here: a failed run, and the menu again.
        printError(console.err, outOfMemory());
      }
      if (failure) return stopOnWriteFailure(console, *failure);
    } else if (option == "2") {
      out << "selected 2 - Delete all Favs\n";
    } else if (option == "3") {
      out << "selected 3 - Delete all Tweets and Favs\n";
    } else {
      out << "Invalid option\n";
    }
  }
}

int runFlockscope(std::istream& in, const Console& console, std::unique_ptr<Transport> transport,
                  const Settings& settings, Clock& clock, PostStore* store,
                  const AnalysisSettings& analysis) {
  std::ostream& out = console.out;
  out << "---------------\n";
  out << console.palette.cyan;
  out << "Flockscope initialized\n";
  out << console.palette.reset;
  out << "Reading twitterConfig.json file\n";
  // On screen before the file is opened, whatever the file turns out to be.
  if (std::optional<Failure> failure = flushOutput(out)) {
    return stopOnWriteFailure(console, *failure);
  }
  std::unique_ptr<PageClient> client = readConfigAndConnectSource(
      out, std::move(transport), settings.config, settings.source, clock);
  out << "---------------\n";
  LineReader newcommand(in, out);
  out << "Please select command number";
  int status = runMenu(*client, clock, newcommand, settings.fetch, console, store, analysis);
  // runMenu has already printed this failure; flushing again could report it twice.
  if (status == kExitFailure) return status;
  // Option 0 and the end of input leave text unflushed, so a late write error still replaces their
  // status.
  if (std::optional<Failure> failure = flushOutput(out)) {
    return stopOnWriteFailure(console, *failure);
  }
  return status;
}

}  // namespace flockscope
