// Any bytes as the files of an account archive, read in memory as a
// downloaded archive is read (readArchiveFiles). The input is split at its
// first two NUL bytes into data/manifest.js, data/tweets.js and
// data/note-tweet.js; without a NUL it is data/tweets.js under a manifest
// that lists both files. Also checked: a result is newest first with each id
// once, and a failure names the archive and says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzCheck.h"
#include "sources/readArchive.h"

namespace {

using flockscope::fuzz::require;

constexpr std::string_view kManifest =
    R"(window.__THAR_CONFIG = {"userInfo":{"userName":"fuzz"},"dataTypes":{)"
    R"("tweets":{"files":[{"fileName":"data/tweets.js","count":"1"}]},)"
    R"("noteTweet":{"files":[{"fileName":"data/note-tweet.js","count":"1"}]}}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  flockscope::ArchiveFiles files;
  std::size_t first = input.find('\0');
  if (first == std::string_view::npos) {
    files["data/manifest.js"] = kManifest;
    files["data/tweets.js"] = input;
    files["data/note-tweet.js"] = "window.YTD.note_tweet.part0 = []";
  } else {
    std::size_t second = input.find('\0', first + 1);
    files["data/manifest.js"] = input.substr(0, first);
    files["data/tweets.js"] = input.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (second != std::string_view::npos) files["data/note-tweet.js"] = input.substr(second + 1);
  }

  auto posts = flockscope::readArchiveFiles("fuzz", files);
  if (posts) {
    require(!posts->screen_name.empty(), "an archive read without its owner's name");
    for (std::size_t i = 1; i < posts->tweets.size(); ++i) {
      require(posts->tweets[i - 1].id > posts->tweets[i].id, "posts not newest first, ids once");
    }
  } else {
    using Kind = flockscope::Failure::Kind;
    const flockscope::Failure& failure = posts.error();
    require(failure.message.starts_with("fuzz: ") && failure.message.size() > 6,
            "a failure that does not name the archive");
    require(failure.kind == Kind::kDecode || failure.kind == Kind::kSystem ||
                failure.kind == Kind::kLimit,
            "a failure of an unexpected kind");
  }
  return 0;
}
