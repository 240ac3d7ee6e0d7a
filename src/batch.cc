#include "batch.h"

#include "getUserTweets.h"
#include "readConfigTokensAndConnect.h"
#include "reportJson.h"

namespace flockscope {

int runBatch(const CommandLine& line, const Console& console,
             std::unique_ptr<Transport> transport) {
  Result<Config> config = readCompleteConfig(line.settings.config);
  if (!config) {
    console.err << "error: " << config.failure().message << std::endl;
    return kExitStatusFailed;
  }
  TwitterClient client = connect(*config, std::move(transport));
  const FetchOptions& options = line.settings.fetch;
  bool failed = false;
  for (const std::string& argument : line.names) {
    std::string name = screenNameOf(argument);
    std::optional<Failure> failure;
    if (line.json) {
      FetchedTimeline fetched = fetchAccount(client, name, options, console);
      console.out << reportJson(name, analyzeTweets(fetched.tweets), fetched.failure) << '\n';
      failure = std::move(fetched.failure);
    } else {
      failure = analyzeAccount(client, name, options, console);
    }
    console.out.flush();
    failed = failed || failure.has_value();
  }
  return failed ? kExitStatusFailed : 0;
}

}  // namespace flockscope
