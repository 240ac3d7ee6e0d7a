// Any bytes as the body of every 2xx user-timeline answer of one analysis
// run: getUserTweets collects the pages (up to three, de-duplicated) and
// prints the whole report into strings. What it writes must be safe for a
// terminal: no control byte but tab and line feed, no UTF-8 C1 control,
// except the program's own colour sequences.
//
// The request itself is replaced: this file defines
// TwitterClient::fetchTimelinePage (the fuzz library leaves out the units that
// sign and send requests), answering each request by decoding the input as a
// 2xx body, exactly as the client decodes a real answer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "api/decode.h"
#include "api/twitterClient.h"
#include "fuzzCheck.h"
#include "getUserTweets.h"
#include "lineReader.h"

namespace {

const std::string* current_body = nullptr;
int requests = 0;

}  // namespace

namespace flockscope {

TimelinePage TwitterClient::fetchTimelinePage(const TimelineQuery& /*query*/) {
  ++requests;
  return decodeAnswer(200, *current_body);
}

}  // namespace flockscope

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  body.reserve(size + 64);
  current_body = &body;
  requests = 0;

  static flockscope::TwitterClient client({"", "", "", ""}, nullptr);
  std::istringstream in("fuzz\n");
  std::ostringstream out;
  std::ostringstream err;
  flockscope::LineReader newcommand(in, out);
  flockscope::getUserTweets(client, newcommand, out, flockscope::FetchReporter{err, false});

  const std::string report = out.str();
  flockscope::fuzz::requireTerminalSafe(report, "standard output");
  flockscope::fuzz::requireTerminalSafe(err.str(), "standard error");
  flockscope::fuzz::require(requests >= 1 && requests <= 3, "not one to three requests");
  flockscope::fuzz::require(report.ends_with("User @fuzz analysis finished\n") ||
                                report.ends_with("User @fuzz does not have tweets\n"),
                            "the report does not end with its closing line");
  return 0;
}
