// The archive reader's work that grows with the number of things an archive
// lists: N posts and N long-post notes created in one second (each note
// compared with the posts of its second), and a manifest that lists N file
// names (each kept once; the first is missing, so the archive is refused
// right after). Prints the time of each, or of the one named.
//   flockscope_archive_scale_bench [N [notes|names]]      (N 200000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sources/archiveRules.h"
#include "sources/readArchive.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const std::string only = argc > 2 ? argv[2] : "";
  using flockscope::Note;
  using flockscope::Tweet;

  // Posts and notes of one second; note i begins as post i does and goes on.
  std::vector<Tweet> posts;
  std::vector<Note> notes;
  for (std::size_t i = 0; i < n; ++i) {
    std::string words = "post number " + std::to_string(i * 7919 % n) + " of a crowded second, ";
    posts.push_back(Tweet{.created_at = "Sat Nov 09 12:14:18 +0000 2024",
                          .id = static_cast<std::int64_t>(i + 1),
                          .source = "",
                          .text = words + "cut… https://t.co/x"});
    notes.push_back(Note{.id = static_cast<std::int64_t>(i),
                         .second = 1731154458,
                         .text = words + "and the whole long text after the cut"});
  }
  if (only != "names") {
    auto start = Clock::now();
    flockscope::placeNotes(posts, notes);
    double placing = msSince(start);
    std::size_t placed = 0;
    for (const Tweet& post : posts) placed += post.text.ends_with("after the cut");
    std::printf("%zu posts and notes in one second: placed %zu in %.1f ms\n", n, placed, placing);
  }
  if (only == "notes") return 0;

  // A manifest of n names.
  std::string files;
  for (std::size_t i = 0; i < n; ++i) {
    files += std::string(i ? "," : "") + R"({"fileName":"data/tweets-part)" + std::to_string(i) +
             R"(.js","count":"1"})";
  }
  flockscope::ArchiveFiles archive = {
      {"data/manifest.js", R"(window.__THAR_CONFIG = {"userInfo":{"userName":"Many"},)"
                           R"("dataTypes":{"tweets":{"files":[)" +
                               files + "]}}}"}};
  auto start = Clock::now();
  auto read = flockscope::readArchiveFiles("many.zip", archive);
  double listing = msSince(start);

  std::printf("%zu names in the manifest (%zu bytes): %.1f ms to \"%s\"\n", n,
              archive["data/manifest.js"].size(), listing,
              read ? "read" : read.error().message.c_str());
  return 0;
}
