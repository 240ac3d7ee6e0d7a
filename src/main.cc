// flockscope: profiles the recent public activity of a Twitter account.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "api/curlTransport.h"
#include "menu.h"
#include "processGuard.h"

int main() {
  if (std::optional<flockscope::Failure> failure = flockscope::guardProcess()) {
    std::cerr << "error: " << failure->message << '\n';
    return 1;
  }
  // Our own buffers; every read flushes standard output first (LineReader),
  // and std::cerr is tied to std::cout, so nothing is held back.
  std::ios::sync_with_stdio(false);
  flockscope::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  return flockscope::runFlockscope(std::cin, console,
                                   std::make_unique<flockscope::CurlTransport>());
}
