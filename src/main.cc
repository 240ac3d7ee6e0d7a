// flockscope: profiles the recent public activity of Twitter accounts.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "api/curlTransport.h"
#include "base/clock.h"
#include "base/exitStatus.h"
#include "base/terminalText.h"
#include "run/batch.h"
#include "run/commandLine.h"
#include "run/menu.h"
#include "run/outputFile.h"
#include "run/processGuard.h"
#include "run/sourceRegistry.h"

int main(int argc, char** argv) {
  if (std::optional<flockscope::Failure> failure = flockscope::guardProcess()) {
    flockscope::printError(std::cerr, *failure);
    return flockscope::kExitFailure;
  }
  // Our own buffers; every read flushes standard output first (LineReader),
  // and std::cerr is tied to std::cout, so nothing is held back.
  std::ios::sync_with_stdio(false);
  using flockscope::ParsedCommandLine;
  ParsedCommandLine parsed = flockscope::parseCommandLine({argv + 1, argv + argc});
  if (parsed.action == ParsedCommandLine::Action::kPrint) {
    std::cout << parsed.text;
    if (std::optional<flockscope::Failure> failure = flockscope::flushOutput(std::cout)) {
      flockscope::printError(std::cerr, *failure);
      return flockscope::kExitFailure;
    }
    return flockscope::kExitSuccess;
  }
  if (parsed.action == ParsedCommandLine::Action::kUsageError) {
    std::cerr << parsed.text << std::flush;
    return flockscope::kExitUsage;
  }
  const flockscope::CommandLine& line = parsed.command_line;
  bool batch = line.batch();
  bool color = flockscope::useColor(line.color, batch, !line.output && isatty(STDOUT_FILENO) == 1,
                                    std::getenv("NO_COLOR"));
  // With -o the output goes to a temporary file, put in place once whole;
  // every other way out of main removes it.
  std::unique_ptr<flockscope::OutputFile> output_file;
  if (line.output) {
    flockscope::Result<std::unique_ptr<flockscope::OutputFile>> created =
        flockscope::OutputFile::create(*line.output);
    if (!created) {
      flockscope::printError(std::cerr, created.error());
      return flockscope::kExitFailure;
    }
    output_file = std::move(*created);
  }
  flockscope::Console console{output_file ? output_file->stream() : std::cout, std::cerr,
                              isatty(STDERR_FILENO) == 1 && !line.quiet,
                              color ? flockscope::kColors : flockscope::kNoColors};
  flockscope::noteHtmlOnTerminal(line, isatty(STDOUT_FILENO) == 1, std::cerr);
  if (output_file) {
    console.out_name = output_file->name();
    console.complete = [&output_file] { return output_file->commit(); };
  }
  flockscope::Result<flockscope::RunStore> run_store = flockscope::openRunStore(line);
  if (!run_store) {
    flockscope::printError(std::cerr, run_store.error());
    return flockscope::kExitFailure;
  }
  flockscope::PostStore* stored = run_store->store ? &*run_store->store : nullptr;
  if (line.offline) return flockscope::runOffline(line, console, *stored);
  const std::optional<flockscope::Failure>& not_stored = run_store->not_stored;
  auto notStored = [&not_stored](int status) {
    if (!not_stored) return status;
    flockscope::printError(std::cerr, *not_stored);
    return flockscope::kExitFailure;
  };
  if (!flockscope::isLive(line.settings.source)) {
    return notStored(flockscope::runSaved(line, console, std::cin, stored));
  }
  // A batch runs its exchanges side by side: over HTTP/1.1 (see
  // TransportSettings::http2).
  auto transport = std::make_unique<flockscope::CurlTransport>(
      flockscope::TransportSettings{.http2 = line.names.empty()});
  flockscope::Clock& clock = flockscope::systemClock();
  if (!line.names.empty()) {
    return notStored(flockscope::runBatch(line, console, std::move(transport), clock, stored));
  }
  return notStored(flockscope::runFlockscope(std::cin, console, std::move(transport), line.settings,
                                             clock, stored, line.analysis));
}
