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
#include "store/postStore.h"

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
      flockscope::printError(std::cerr, created.failure());
      return flockscope::kExitFailure;
    }
    output_file = std::move(*created);
  }
  flockscope::Console console{output_file ? output_file->stream() : std::cout, std::cerr,
                              isatty(STDERR_FILENO) == 1,
                              color ? flockscope::kColors : flockscope::kNoColors};
  if (output_file) {
    console.out_name = output_file->name();
    console.complete = [&output_file] { return output_file->commit(); };
  }
  // A file that is not a store of this program is refused before anything
  // is read or sent; a store that cannot be used now leaves the run as it
  // is without one, followed by the line that says the posts were not
  // stored. An offline run needs the store.
  std::optional<flockscope::PostStore> store;
  std::optional<flockscope::Failure> not_stored;
  if (line.store) {
    bool refused = false;
    flockscope::Result<flockscope::PostStore> opened = flockscope::PostStore::open(
        *line.store, line.offline ? flockscope::OpenMode::kExisting : flockscope::OpenMode::kCreate,
        &refused);
    if (!opened && (refused || line.offline)) {
      flockscope::printError(std::cerr, opened.failure());
      return flockscope::kExitFailure;
    }
    if (opened) {
      store.emplace(std::move(*opened));
    } else {
      // "FILE: reason" as "FILE: posts not stored: reason".
      const std::string file = line.store->string();
      not_stored = flockscope::Failure{
          flockscope::Failure::Kind::kSystem,
          file + ": posts not stored: " + opened.failure().message.substr(file.size() + 2)};
    }
  }
  flockscope::PostStore* stored = store ? &*store : nullptr;
  if (line.offline) return flockscope::runOffline(line, console, *store);
  auto notStored = [&not_stored](int status) {
    if (!not_stored) return status;
    flockscope::printError(std::cerr, *not_stored);
    return flockscope::kExitFailure;
  };
  if (line.source != flockscope::Source::kService) {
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
