// The floor under the reading of one posts file (the `window.… = [ … ]`
// form): the file read from the page cache with read(2) into one buffer of
// 4 MiB; the exact cutter's scan of it; simdjson's parse of its pieces alone,
// on one core and on N threads; and readPost over the parsed pieces on one
// core. Prints the median of RUNS runs of each, in ms.
//   flockscope_archive_floor FILE [THREADS [RUNS]]    (THREADS: the cores)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sources/archiveArray.h"
#include "sources/archiveRecords.h"
#include "sources/parsePool.h"

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The file whole, with the padding a parser reads past it.
std::string readWhole(const char* path) {
  std::string bytes;
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  bytes.reserve(bytes.size() + flockscope::kFilePadding);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [THREADS [RUNS]]\n", argv[0]);
    return 2;
  }
  const std::size_t threads =
      argc > 2 ? std::strtoul(argv[2], nullptr, 10) : flockscope::coresAvailable();
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::string file = readWhole(argv[1]);
  auto part = flockscope::jsonPart(file);
  if (file.empty() || !part) {
    std::fprintf(stderr, "%s: not a data file\n", argv[1]);
    return 1;
  }

  std::unique_ptr<char[]> buffer(new char[4 << 20]);
  double read = medianMs(runs, [&] {
    int fd = ::open(argv[1], O_RDONLY);
    while (::read(fd, buffer.get(), 4 << 20) > 0) {
    }
    ::close(fd);
  });

  std::string_view text(file.data() + part->first, part->second - part->first);
  std::vector<std::size_t> cuts;
  double scan =
      medianMs(runs, [&] { cuts = flockscope::pieceCuts(text, flockscope::kPieceBytes); });
  // The pieces as [begin, end) of `text`, each parsed as an array.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t from = text.find('[');
  for (std::size_t cut : cuts) {
    pieces.emplace_back(from, cut + 1);
    from = cut;
  }
  pieces.emplace_back(from, text.size());
  std::vector<std::string> copies;
  for (auto [begin, end] : pieces) {
    std::string copy(text.substr(begin, end - begin));
    copy.front() = '[';
    copy.back() = ']';
    copy.reserve(copy.size() + flockscope::kFilePadding);
    copies.push_back(std::move(copy));
  }
  auto parseFrom = [&](std::atomic<std::size_t>& next, bool records) {
    simdjson::dom::parser parser;
    for (std::size_t i; (i = next++) < copies.size();) {
      simdjson::dom::array elements;
      if (parser.parse(copies[i].data(), copies[i].size(), false).get_array().get(elements)) {
        std::abort();
      }
      if (!records) continue;
      for (simdjson::dom::element value : elements) {
        flockscope::Tweet post;
        std::vector<std::int64_t> chain;
        if (flockscope::readPost(value, post, chain)) std::abort();
      }
    }
  };
  auto onThreads = [&](std::size_t count, bool records) {
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&] { parseFrom(next, records); });
    }
  };
  double parse_one = medianMs(runs, [&] { onThreads(1, false); });
  double parse_all = medianMs(runs, [&] { onThreads(threads, false); });
  double records_one = medianMs(runs, [&] { onThreads(1, true); });
  double records_all = medianMs(runs, [&] { onThreads(threads, true); });
  std::printf("%s: %zu bytes, %zu pieces; medians of %d runs\n", argv[1], file.size(),
              pieces.size(), runs);
  std::printf("read(2) from the page cache, 4 MiB at a time: %.1f ms\n", read);
  std::printf("the cutter's scan: %.1f ms\n", scan);
  std::printf("simdjson's parse of the pieces: %.1f ms on 1 thread, %.1f ms on %zu\n", parse_one,
              parse_all, threads);
  std::printf("parse and readPost: %.1f ms on 1 thread, %.1f ms on %zu\n", records_one, records_all,
              threads);
  return 0;
}
