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

#include "api/transport.h"
#include "api/twitterClient.h"
#include "fuzzCheck.h"
#include "getUserTweets.h"
#include "lineReader.h"

namespace {

// Answers every request with status 200 and the fuzz input.
class InputTransport : public flockscope::Transport {
 public:
  flockscope::Result<flockscope::HttpReply> get(const std::string&, const std::string&) override {
    ++requests;
    return flockscope::HttpReply{200, body, ""};
  }
  std::string body;
  int requests = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto owned = std::make_unique<InputTransport>();
  InputTransport& transport = *owned;
  transport.body.assign(reinterpret_cast<const char*>(data), size);
  flockscope::TwitterClient client(
      {"ck", "cs", "tk", "ts"}, std::move(owned),
      [] { return flockscope::Result<std::string>("fuzz-nonce"); }, [] { return std::int64_t{1}; });

  std::istringstream in("fuzz\n");
  std::ostringstream out;
  std::ostringstream err;
  flockscope::LineReader newcommand(in, out);
  flockscope::getUserTweets(client, newcommand, {}, flockscope::Console{out, err});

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
