// Reads one account archive (a .zip or the folder holding data/manifest.js)
// and counts its report, as an analysis run of an archive does; prints the
// counts and the time each step took. Measure peak memory around it with
// /usr/bin/time -v.
//   flockscope_archive_bench ARCHIVE
#include <chrono>
#include <cstdio>

#include "analysis/report.h"
#include "sources/readArchive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  auto posts = flockscope::readArchive(argv[1]);
  if (!posts) {
    std::fprintf(stderr, "error: %s\n", posts.error().message.c_str());
    return 1;
  }
  auto read = Clock::now();
  flockscope::Report report = flockscope::analyzeTweets(posts->tweets);
  auto counted = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("@%s: %lld posts, %zu words, %zu hashtags, %zu clients\n", posts->screen_name.c_str(),
              static_cast<long long>(report.tweets), report.words.size(), report.hashtags.size(),
              report.sources.size());
  std::printf("read %.1f ms, counted %.1f ms, total %.1f ms\n", ms(read - start),
              ms(counted - read), ms(counted - start));
  return 0;
}
