// Batch mode: the accounts named on the command line, analysed one after the
// other, as text or as JSON Lines, without menu or prompts.
#ifndef FLOCKSCOPE_BATCH_H_
#define FLOCKSCOPE_BATCH_H_

#include <memory>

#include "api/transport.h"
#include "commandLine.h"
#include "terminalText.h"

namespace flockscope {

// Exit status of a batch in which an exchange failed (every account is still
// reported with what was collected), whose credentials are incomplete, or
// whose standard output cannot be written.
inline constexpr int kExitStatusFailed = 1;

// Checks that the credentials file holds all four credentials (else one
// "error: " line and kExitStatusFailed, with nothing sent), then analyses
// each of `line.names` in order: the text of option 1 after the typed name,
// or one JSON object a line. Returns 0 when no exchange failed.
int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BATCH_H_
