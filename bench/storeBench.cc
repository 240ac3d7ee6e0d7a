// Stores 100,000 posts of some 300 bytes in a new store, once in pages of
// 200 and once in one transaction; prints the time of the writes, of
// reading the newest 600 back, and the size of the file. Each store is made
// in a directory of its own under DIRECTORY (the system's temporary
// directory by default) and removed after.
//   flockscope_store_bench [DIRECTORY]
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/postStore.h"

namespace {

using Clock = std::chrono::steady_clock;
using flockscope::PostStore;
using flockscope::StoredPost;

// 100,000 posts of one account, ids spread out, texts of some 300 bytes.
std::vector<StoredPost> hundredThousandPosts() {
  std::vector<StoredPost> all;
  for (std::int64_t id = 1; id <= 100'000; ++id) {
    std::string text = "post " + std::to_string(id) + " ";
    while (text.size() < 300) text += "word #tag ";
    all.push_back({1'500'000'000'000'000'000 + id * 7919, "Thu Dec 10 20:53:00 +0000 2015",
                   std::move(text), std::nullopt,
                   "<a href=\"https://example.invalid\">client</a>"});
  }
  return all;
}

// Stores `all` in pages of `page_size` in a new store in `directory`.
bool measure(const std::filesystem::path& directory, const std::vector<StoredPost>& all,
             std::size_t page_size) {
  const std::filesystem::path file = directory / "posts.db";
  std::optional<PostStore> store;
  if (auto opened = PostStore::open(file)) {
    store.emplace(std::move(*opened));
  } else {
    std::fprintf(stderr, "error: %s\n", opened.failure().message.c_str());
    return false;
  }
  auto start = Clock::now();
  for (std::size_t at = 0; at < all.size(); at += page_size) {
    std::vector<StoredPost> page(all.begin() + static_cast<std::ptrdiff_t>(at),
                                 all.begin() + static_cast<std::ptrdiff_t>(at + page_size));
    if (auto failure =
            store->addPage({"alice"}, page, flockscope::PageSpan{.max_id = page.front().id})) {
      std::fprintf(stderr, "error: %s\n", failure->message.c_str());
      return false;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto read_start = Clock::now();
  auto newest = store->newest("alice", 600, true);
  double read_ms = std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
  if (!newest) {
    std::fprintf(stderr, "error: %s\n", newest.failure().message.c_str());
    return false;
  }
  store.reset();  // the last connection checkpoints the WAL into the file
  std::printf("pages of %zu: %.3f s, newest %zu in %.2f ms, file %ju bytes\n", page_size, seconds,
              newest->size(), read_ms,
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
  const std::vector<StoredPost> all = hundredThousandPosts();
  for (std::size_t page_size : {std::size_t{200}, std::size_t{100'000}}) {
    std::string pattern = parent / "flockscope-store-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(pattern.c_str());
      return 1;
    }
    bool measured = measure(pattern, all, page_size);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    if (!measured) return 1;
  }
  return 0;
}
