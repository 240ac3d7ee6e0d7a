// The "Devices:" section: tweets counted by posting client.
#ifndef FLOCKSCOPE_ANALYZE_SOURCE_H_
#define FLOCKSCOPE_ANALYZE_SOURCE_H_

#include <ostream>
#include <vector>

#include "api/timeline.h"
#include "countTable.h"
#include "terminalText.h"

namespace flockscope {

// Counts tweets by client name: the text of `source` after its first ">" up
// to the next "<" or ">" (or the end). A source without ">" counts under the
// empty name, so the counts add up to the number of tweets.
CountTable analyzeSource(const std::vector<Tweet>& tweets);

// One line per client, in the table's order: the name and ": " in bold green,
// then the count, "tw" and a tab.
void printSources(const CountTable& sources, const Palette& palette, std::ostream& out);

}  // namespace flockscope

#endif  // FLOCKSCOPE_ANALYZE_SOURCE_H_
