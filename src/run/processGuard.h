// The state of the process itself, set first thing at start: the standard
// descriptors, core dumps, and what the signals that end the process do to
// the fetch progress line and the temporary of -o.
#ifndef FLOCKSCOPE_RUN_PROCESS_GUARD_H_
#define FLOCKSCOPE_RUN_PROCESS_GUARD_H_

#include <optional>

#include "base/failure.h"

namespace flockscope {

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file or socket opened later takes the place of a standard stream; sets
// the soft RLIMIT_CORE to 0 and marks the process non-dumpable, so that no
// core file or debugger shows the credentials held in memory; and handles
// every signal whose default action ends the process (unless ignored at
// start): the file of removeOnSignal is removed, for SIGINT and SIGTERM the
// progress line, when shown, erased first, then the process dies of the
// signal by its default action. Must run before anything opens a file. A
// kSystem failure when /dev/null cannot be opened or the process cannot be
// made non-dumpable.
std::optional<Failure> guardProcess();

// The file that a signal ending the process removes before it dies (the
// temporary of -o); nullptr: none. A path longer than PATH_MAX is not
// registered.
void removeOnSignal(const char* path);

}  // namespace flockscope

#endif  // FLOCKSCOPE_RUN_PROCESS_GUARD_H_
