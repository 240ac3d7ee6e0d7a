// flockscope: profiles the recent public activity of Twitter accounts.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "api/curlTransport.h"
#include "batch.h"
#include "commandLine.h"
#include "menu.h"
#include "processGuard.h"

int main(int argc, char** argv) {
  if (std::optional<flockscope::Failure> failure = flockscope::guardProcess()) {
    std::cerr << "error: " << failure->message << '\n';
    return 1;
  }
  // Our own buffers; every read flushes standard output first (LineReader),
  // and std::cerr is tied to std::cout, so nothing is held back.
  std::ios::sync_with_stdio(false);
  using flockscope::ParsedCommandLine;
  ParsedCommandLine parsed = flockscope::parseCommandLine({argv + 1, argv + argc});
  if (parsed.action == ParsedCommandLine::Action::kPrint) {
    std::cout << parsed.text;
    if (std::optional<flockscope::Failure> failure = flockscope::flushOutput(std::cout)) {
      std::cerr << "error: " << failure->message << '\n';
      return 1;
    }
    return 0;
  }
  if (parsed.action == ParsedCommandLine::Action::kUsageError) {
    std::cerr << parsed.text << std::flush;
    return flockscope::kExitStatusUsage;
  }
  const flockscope::CommandLine& line = parsed.command_line;
  bool batch = !line.names.empty();
  bool color =
      flockscope::useColor(line.color, batch, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
  flockscope::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                              color ? flockscope::kColors : flockscope::kNoColors};
  auto transport = std::make_unique<flockscope::CurlTransport>();
  if (batch) return flockscope::runBatch(line, console, std::move(transport));
  return flockscope::runFlockscope(std::cin, console, std::move(transport), line.settings);
}
