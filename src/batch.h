// Batch mode: the accounts named on the command line, fetched side by side
// and reported in order, as text or as JSON Lines, without menu or prompts.
#ifndef FLOCKSCOPE_BATCH_H_
#define FLOCKSCOPE_BATCH_H_

#include <memory>

#include "api/transport.h"
#include "clock.h"
#include "commandLine.h"
#include "terminalText.h"

namespace flockscope {

// Checks that the credentials file holds what the API of the command line
// needs (readCompleteConfig; else one "error: " line and kExitFailure, with
// nothing sent), looks the accounts up (version 2), then analyses each of
// `line.names` in order: the text of option 1 after the typed name, or one
// JSON object a line. Returns kExitSuccess when no exchange failed, else
// kExitFailure; standard output that cannot be written stops the batch
// with kExitFailure.
int runBatch(const CommandLine& line, const Console& console, std::unique_ptr<Transport> transport,
             Clock& clock);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BATCH_H_
