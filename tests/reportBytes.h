// Helpers shared by the tests of the report: the colour sequences, bars of
// glyphs, hour labels and statuses made from created_at texts.
#ifndef FLOCKSCOPE_TESTS_REPORT_BYTES_H_
#define FLOCKSCOPE_TESTS_REPORT_BYTES_H_

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

#define CYAN "\033[36;1m"
#define RED "\033[31;1m"
#define GREEN "\033[32;1m"
#define RESET "\033[0m"

inline std::string bar(int glyphs) {
  std::string s;
  for (int i = 0; i < glyphs; ++i) s += "\u2588";
  return s;
}

// "00" to "23".
inline std::string hourLabel(int hour) {
  char label[3];
  std::snprintf(label, sizeof label, "%02d", hour);
  return label;
}

inline std::vector<Tweet> tweetsAt(const std::vector<std::string>& created) {
  std::vector<Tweet> tweets;
  for (const std::string& c : created) tweets.push_back({c, 1, "", ""});
  return tweets;
}

inline std::vector<Tweet> repeat(int n, const std::string& created) {
  return tweetsAt(std::vector<std::string>(static_cast<std::size_t>(n), created));
}

inline std::multiset<std::string> lines(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_REPORT_BYTES_H_
