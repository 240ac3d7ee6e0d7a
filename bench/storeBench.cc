// Stores 100,000 posts of some 300 bytes in a new store, once in pages of
// 200 and once in one transaction, first posts of texts and clients only,
// then posts with every member (kind, replied-to account, two mentions, a
// link, counts, language); prints the time of the writes, of reading the
// newest 600 back, and the size of the file. Each store is made
// in a directory of its own under DIRECTORY (the system's temporary
// directory by default) and removed after.
//   flockscope_store_bench [DIRECTORY]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "store/postStore.h"

namespace {

using Clock = std::chrono::steady_clock;
using flockscope::PostStore;
using flockscope::Tweet;

// 100,000 posts of one account, ids spread out, texts of some 300 bytes;
// `members`: with every member a post may have, as a live read gives them.
std::vector<Tweet> hundredThousandPosts(bool members) {
  std::vector<Tweet> all;
  for (std::int64_t id = 1; id <= 100'000; ++id) {
    std::string text = "post " + std::to_string(id) + " ";
    while (text.size() < 300) text += "word #tag ";
    Tweet& post = all.emplace_back(
        Tweet{.created_at = "Thu Dec 10 20:53:00 +0000 2015",
              .id = 1'500'000'000'000'000'000 + id * 7919,
              .source = "<a href=\"https://example.invalid\">client</a>",
              .text = std::move(text),
              .time = std::chrono::sys_seconds(std::chrono::seconds(1'449'780'780))});
    if (members) {
      post.kind = id % 3 == 0 ? flockscope::PostKind::kReply : flockscope::PostKind::kOriginal;
      if (id % 3 == 0) post.reply_to = "someone_" + std::to_string(id % 97);
      post.mentions = {"someone_" + std::to_string(id % 97), "other_" + std::to_string(id % 13)};
      post.links = {"https://example.com/articles/" + std::to_string(id)};
      post.likes = id % 1000;
      post.reposts = id % 50;
      post.lang = "en";
    }
  }
  return all;
}

// Stores `all` in pages of `page_size` in a new store in `directory`.
bool measure(const std::filesystem::path& directory, const std::vector<Tweet>& all,
             std::size_t page_size, const char* shape) {
  const std::filesystem::path file = directory / "posts.db";
  std::optional<PostStore> store;
  if (auto opened = PostStore::open(file)) {
    store.emplace(std::move(*opened));
  } else {
    std::fprintf(stderr, "error: %s\n", opened.error().message.c_str());
    return false;
  }
  auto start = Clock::now();
  for (std::size_t at = 0; at < all.size(); at += page_size) {
    std::span<const Tweet> page = std::span(all).subspan(at, std::min(page_size, all.size() - at));
    if (auto failure = store->addPage({"alice"}, page, false,
                                      flockscope::PageSpan{.max_id = page.front().id})) {
      std::fprintf(stderr, "error: %s\n", failure->message.c_str());
      return false;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto read_start = Clock::now();
  auto newest = store->newest("alice", 600, true);
  double read_ms = std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
  if (!newest) {
    std::fprintf(stderr, "error: %s\n", newest.error().message.c_str());
    return false;
  }
  store.reset();  // the last connection checkpoints the WAL into the file
  std::printf("%s, pages of %zu: %.3f s, newest %zu in %.2f ms, file %ju bytes\n", shape, page_size,
              seconds, newest->size(), read_ms,
              static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [DIRECTORY]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path parent =
      argc == 2 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  for (bool members : {false, true}) {
    const std::vector<Tweet> all = hundredThousandPosts(members);
    for (std::size_t page_size : {std::size_t{200}, std::size_t{100'000}}) {
      std::string pattern = parent / "flockscope-store-bench-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        return 1;
      }
      bool measured =
          measure(pattern, all, page_size, members ? "every member" : "texts and clients");
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
      if (!measured) return 1;
    }
  }
  return 0;
}
