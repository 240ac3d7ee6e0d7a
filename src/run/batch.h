// Batch mode: the accounts named on the command line, fetched side by side
// and reported in order, as text or as JSON Lines, without menu or prompts.
#ifndef FLOCKSCOPE_RUN_BATCH_H_
#define FLOCKSCOPE_RUN_BATCH_H_

#include <istream>
#include <memory>
#include <optional>

#include "api/transport.h"
#include "base/clock.h"
#include "base/terminalText.h"
#include "run/commandLine.h"
#include "store/postStore.h"

namespace flockscope {

// Checks that the credentials file holds what the live source of the
// command line needs (readCompleteConfig; else one "error: " line and kExitFailure, with
// nothing sent) when a name is an account on X (a batch of other networks'
// accounts reads no credentials), sends each account to its network's client
// (connectForNames), looks the accounts up, then analyses each of
// `line.names` in order: the text of option 1 after the typed name, or one
// JSON object a line. Returns kExitSuccess when no exchange failed, else
// kExitFailure; standard output that cannot be written stops the batch
// with kExitFailure. With `store`, each account's posts are fetched into it
// and its report is of the newest stored ones (getStoredTweets); a store
// that cannot be written is one "error: " line after the reports, and
// kExitFailure.
int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport,
             Clock& clock, PostStore* store = nullptr);

// The reports of `line.names` from `store` alone, as a batch with the store
// writes them, each under its name as typed, each stored post counted as it
// is read (none held); nothing is sent. kExitFailure when the store cannot
// be read or standard output written.
int runOffline(const CommandLine& line, const Console& console, PostStore& store);

// The report of saved posts by the reader of `line.settings.source` (a
// source that is not live), with no credentials read and no connection
// made, as a batch writes it: the one account of the archive at `line.path`,
// or the accounts of the statuses saved at `line.path` (`in` for "-"): those
// of `line.names` in their order, each under its name as typed, or without
// names every account in the order of its first status. An archive that
// cannot be read is one "error: " line and kExitFailure, with nothing on
// standard output; a line of saved statuses that cannot be read is one, and
// the other accounts are still reported, with kExitFailure. With `store`,
// every post read is added to it, as its account's, before the reports (one
// "error: " line and kExitFailure when it cannot be written; the reports
// follow). Saved statuses are not held: each post goes to its account's
// analysis and the store as it is read (see streamSavedTimeline), standard
// input copied to a temporary file first; nor are an archive's (see
// streamArchive), stored in one transaction kept once the archive is read.
int runSaved(const CommandLine& line, const Console& console, std::istream& in,
             PostStore* store = nullptr);

// The reader of Source::kArchive as runSaved runs it (`in` unread).
int runArchive(const CommandLine& line, const Console& console, std::istream& in, PostStore* store);

// The reader of Source::kSaved as runSaved runs it.
int runSavedStatuses(const CommandLine& line, const Console& console, std::istream& in,
                     PostStore* store);

// Says on `err` that an HTML page is meant for -o FILE or a redirection when
// `line` writes one to standard output and that is a terminal (the page is
// still written there); writes nothing otherwise.
void noteHtmlOnTerminal(const CommandLine& line, bool stdout_is_terminal, std::ostream& err);

// The store of a run with --store: none without it. A file that is not a
// store of this program, or a missing store of an offline run, is the
// failure (the run then stops before anything is read or sent); a store
// that cannot be used now is no store and `not_stored`, the "FILE: posts
// not stored: reason" the run ends with, for the run goes on without it.
struct RunStore {
  std::optional<PostStore> store;
  std::optional<Failure> not_stored;
};
Result<RunStore> openRunStore(const CommandLine& line);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_BATCH_H_
