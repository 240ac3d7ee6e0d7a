/*
 * Builds a Report by feeding every tweet to one PostAnalysis, which finishing then uses up.
 */
#include "analysis/report.h"

#include "analysis/postAnalysis.h"

namespace flockscope {

Report analyzeTweets(const std::vector<Tweet>& tweets) {
  PostAnalysis analysis("", AnalysisSettings{}, false, {});
  for (const Tweet& tweet : tweets) analysis.add(tweet);
  return std::move(analysis).finish().report;
}

}  // namespace flockscope
