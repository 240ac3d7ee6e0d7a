// The posts files of an archive read on a pool of threads: the reading
// thread reads and cuts a file into pieces (see archiveArray.h), the pool's
// threads parse them and read their posts, and the reading thread takes the
// posts in file order, so that what is kept, and why a file is refused, are
// those of a reading on one thread.
#ifndef FLOCKSCOPE_SOURCES_PARSE_POOL_H_
#define FLOCKSCOPE_SOURCES_PARSE_POOL_H_

#include <simdjson.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/tweet.h"
#include "sources/archiveArray.h"
#include "sources/archiveFiles.h"

namespace flockscope {

// How many cores this process may run on (its CPU affinity), at least 1.
std::size_t coresAvailable();

// The address space a thread of the pool may take: the arena malloc gives
// it (64 MiB) and its stack (8 MiB).
inline constexpr std::uint64_t kThreadAddressSpace = std::uint64_t{72} << 20;

// The threads of a pool for `cores` cores: one a core, at least 2, but
// under a limit of the address space (ulimit -v) no more than a quarter of
// it has room for (see kThreadAddressSpace), at least 1.
std::size_t poolThreads(std::size_t cores);

// Threads that run tasks in the order given, each with a JSON parser of
// its own; started at the first task, joined when the pool goes.
class ParsePool {
 public:
  // A pool of `threads` threads (at least 1).
  explicit ParsePool(std::size_t threads);
  ~ParsePool();
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;

  std::size_t threads() const { return threads_; }
  // Runs `task` on one of the threads, with that thread's parser; `task`
  // throws nothing.
  void run(std::function<void(simdjson::dom::parser&)> task);

 private:
  void work();

  const std::size_t threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void(simdjson::dom::parser&)>> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // started at the first task
};

// The budget of what an archive's records hold, shared by the reading
// thread, which keeps them in file order, and the pool's threads, which
// hold the posts they have read until the reading thread takes them. Kept
// and held together never pass the limit; a keep that would pass it while
// posts are held first has them let go (see setSettle), so that it is
// refused exactly when the records kept alone would pass it.
class SharedBudget {
 public:
  // A budget of `limit` bytes, of which what is held takes at most
  // `held_most`.
  explicit SharedBudget(std::uint64_t limit, std::uint64_t held_most = std::uint64_t{32} << 20)
      : limit_(limit), held_most_(held_most) {}
  std::uint64_t limit() const { return limit_; }
  // On the reading thread: counts `bytes` more kept; false, counting
  // nothing, when the kept ones would pass the limit with them.
  bool keep(std::uint64_t bytes);
  // On the reading thread: counts `bytes` fewer kept.
  void unkeep(std::uint64_t bytes);
  // On any thread: counts `bytes` more held for a post read ahead; false,
  // counting nothing, when kept and held would pass the limit with them,
  // or what is held would pass `held_most`.
  bool hold(std::uint64_t bytes);
  // On any thread: counts `bytes` fewer held.
  void release(std::uint64_t bytes);
  // What is held now.
  std::uint64_t held() const { return held_.load(); }
  // What keep calls, on the reading thread, when kept and held would pass
  // the limit and something is held: it lets go of all that is held.
  void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }

 private:
  const std::uint64_t limit_;
  const std::uint64_t held_most_;
  std::atomic<std::uint64_t> total_{0};  // kept and held
  std::atomic<std::uint64_t> held_{0};
  std::function<void()> settle_;
};

// A post read from one element of a posts file, with the edit chain it
// lists, what the post takes once kept (PostSteps::bytes), and what it holds
// against the budget until it is taken: that, its chain and its own record.
struct PostRead {
  Tweet post;
  std::vector<std::int64_t> chain;
  std::uint64_t bytes = 0;
  std::uint64_t held = 0;
};

// What the reading of a posts file does with each post it reads.
struct PostSteps {
  // On a thread of the pool, or here for a post read here: what the post
  // of `read` takes in memory once kept, given to `take` as `read.bytes`.
  std::function<std::uint64_t(const PostRead&)> bytes;
  // On the reading thread, in file order: nothing, or why the file stops
  // (as EachElement says).
  std::function<std::optional<std::string>(PostRead&)> take;
};

// Reads the posts file `reader` gives as forEachElement reads it, each
// element read with readPost, and gives the posts to `steps.take` in file
// order: a file of more than one piece is parsed and read on `pool`'s
// threads, at most a few pieces a thread ahead of the one taken, each
// post read held against `budget`; a file of one piece, or a file whose
// budget is nearly spent or whose posts read ahead hold all they may, is
// read on this thread with `parser`. The same
// refusals as forEachElement, the first in file order.
std::optional<std::string> forEachPost(ParsePool& pool, simdjson::dom::parser& parser,
                                       FileReader& reader, SharedBudget& budget,
                                       const PostSteps& steps, std::optional<Failure>& read_failure,
                                       const ElementReading& reading = {});

// How many pieces of posts files this process has read on a pool's
// threads.
std::size_t piecesReadOnPool();

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_PARSE_POOL_H_
