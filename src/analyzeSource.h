// The "Devices:" section: tweets counted by posting client.
#ifndef FLOCKSCOPE_ANALYZE_SOURCE_H_
#define FLOCKSCOPE_ANALYZE_SOURCE_H_

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/countTable.h"
#include "base/terminalText.h"
#include "model/tweet.h"

namespace flockscope {

// Counts tweets by client name, read from `source` as its source_form says:
// an anchor's name is its text after the first ">" up to the next "<" or ">"
// (or the end), and an anchor without ">" counts under the empty name; a
// plain name counts as itself; a tweet whose client is absent is not
// counted. So the counts add up to the number of tweets that have a client.
CountTable analyzeSource(const std::vector<Tweet>& tweets);

// The client name of one tweet as analyzeSource reads it (a view into its
// `source`); nullopt when its client is absent.
std::optional<std::string_view> clientName(const Tweet& tweet);

// Whether there are tweets but none of them has a client: the sources table
// of `tweets` tweets is empty (the answers no longer say which client).
bool noPostHasClient(std::int64_t tweets, const CountTable& sources);

// One line per client, in the table's order: the name and ": " in bold green,
// then the count, "tw" and a tab.
void printSources(const CountTable& sources, const Palette& palette, std::ostream& out);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_SOURCE_H_
