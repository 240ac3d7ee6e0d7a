// Any bytes as the body of every 2xx user-timeline answer of one analysis
// run: the real client signs each request and hands it to a transport that
// answers with the input, then getUserTweets collects the pages (up to three,
// de-duplicated) and prints the whole report into strings. What it writes
// must be safe for a terminal: no control byte but tab and line feed, no
// UTF-8 C1 control, except the program's own colour sequences.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/transport.h"
#include "api/twitterClient.h"
#include "base/clock.h"
#include "base/lineReader.h"
#include "fuzzCheck.h"
#include "getUserTweets.h"

namespace {

// Answers every request with status 200 and the fuzz input.
class InputTransport : public flockscope::Transport {
 public:
  void start(std::uint64_t tag, std::string, std::string) override {
    ++requests;
    started.push_back(tag);
  }
  std::optional<flockscope::Exchange> next(std::optional<std::chrono::milliseconds>) override {
    if (started.empty()) return std::nullopt;
    std::uint64_t tag = started.back();
    started.pop_back();
    return flockscope::Exchange{tag, flockscope::HttpReply{200, body, {}}};
  }
  std::string body;
  int requests = 0;
  std::vector<std::uint64_t> started;
};

// Time stands still: no wait is ever asked for here.
class StillClock : public flockscope::Clock {
 public:
  std::int64_t nowMilliseconds() override { return 1000; }
  void sleepUntil(std::int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto owned = std::make_unique<InputTransport>();
  InputTransport& transport = *owned;
  transport.body.assign(reinterpret_cast<const char*>(data), size);
  StillClock clock;
  flockscope::TwitterClient client({"ck", "cs", "tk", "ts"}, std::move(owned), clock,
                                   [] { return flockscope::Result<std::string>("fuzz-nonce"); });

  std::istringstream in("fuzz\n");
  std::ostringstream out;
  std::ostringstream err;
  flockscope::LineReader newcommand(in, out);
  flockscope::getUserTweets(client, clock, newcommand, {}, flockscope::Console{out, err});

  const std::string report = out.str();
  flockscope::fuzz::requireTerminalSafe(report, "standard output");
  flockscope::fuzz::requireTerminalSafe(err.str(), "standard error");
  flockscope::fuzz::require(transport.requests >= 1 && transport.requests <= 3,
                            "not one to three requests");
  flockscope::fuzz::require(report.ends_with("User @fuzz analysis finished\n") ||
                                report.ends_with("User @fuzz does not have tweets\n"),
                            "the report does not end with its closing line");
  return 0;
}
