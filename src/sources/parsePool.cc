#include "sources/parsePool.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "base/readProgress.h"
#include "sources/archiveRecords.h"

namespace flockscope {

std::size_t coresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t poolThreads(std::size_t cores) {
  std::size_t threads = std::max<std::size_t>(cores, 2);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    threads = std::min<std::size_t>(threads, limit.rlim_cur / 4 / kThreadAddressSpace);
  }
  return std::max<std::size_t>(threads, 1);
}

namespace {

// A parser that grew past this for a large piece is let go of after it.
constexpr std::size_t kParserKept = std::size_t{8} << 20;

// How far the pool reads ahead of the piece taken: pieces a thread, and
// bytes of pieces in all.
constexpr std::size_t kPiecesAThread = 4;
constexpr std::size_t kBytesAhead = std::size_t{32} << 20;

// How many posts ahead of the one taken the next are fetched.
constexpr std::size_t kPrefetched = 4;

std::atomic<std::size_t> pieces_on_pool{0};

}  // namespace

ParsePool::ParsePool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {}

ParsePool::~ParsePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  workers_.clear();  // each joins
}

void ParsePool::run(std::function<void(simdjson::dom::parser&)> task) {
  {
    std::lock_guard lock(mutex_);
    if (workers_.empty()) {
      try {
        for (std::size_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // The threads the system gives, if it gives one.
      }
    }
    if (!workers_.empty()) {
      tasks_.push_back(std::move(task));
      ready_.notify_one();
      return;
    }
  }
  simdjson::dom::parser parser;
  task(parser);
}

void ParsePool::work() {
  simdjson::dom::parser parser;
  while (true) {
    std::function<void(simdjson::dom::parser&)> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(parser);
    if (parser.capacity() > kParserKept) parser = simdjson::dom::parser();
  }
}

namespace {

// Adds `bytes` to `total` when it stays within `limit`.
bool addWithin(std::atomic<std::uint64_t>& total, std::uint64_t bytes, std::uint64_t limit) {
  std::uint64_t now = total.load();
  do {
    if (bytes > limit - now) return false;
  } while (!total.compare_exchange_weak(now, now + bytes));
  return true;
}

}  // namespace

bool SharedBudget::keep(std::uint64_t bytes) {
  if (addWithin(total_, bytes, limit_)) return true;
  if (held_.load() == 0 || !settle_) return false;
  settle_();  // what is held let go of, the kept alone are counted
  return addWithin(total_, bytes, limit_);
}

void SharedBudget::unkeep(std::uint64_t bytes) { total_ -= bytes; }

bool SharedBudget::hold(std::uint64_t bytes) {
  // Counted as held first, so that a keep refused for it sees it held.
  if (held_.fetch_add(bytes) + bytes <= held_most_ && addWithin(total_, bytes, limit_)) {
    return true;
  }
  held_ -= bytes;
  return false;
}

void SharedBudget::release(std::uint64_t bytes) {
  if (bytes == 0) return;
  total_ -= bytes;
  held_ -= bytes;
}

namespace {

// One piece of a posts file given to the pool: its bytes, and what a
// thread of the pool read of them.
struct Piece {
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0;  // of bytes, the padding left out
  std::size_t size = 0;
  std::uint64_t offset = 0;
  bool cut = false;
  bool only = false;
  // Set by the thread that reads it, before `done`:
  std::optional<std::string> refused;         // the piece's own refusal
  std::vector<PostRead> posts;                // of its first elements, in order
  std::uint64_t room_held = 0;                // for `posts`, held against the budget
  std::optional<std::string> element_reason;  // of the element after them
  bool stopped = false;                       // at the element after them, for want of budget
  std::exception_ptr error;                   // out of memory, after them
  bool done = false;
  // Of the reading thread:
  std::size_t taken = 0;  // of posts
};

// The pieces of one posts file, read on the pool and taken in file order.
class PostPieces : public PieceSink {
 public:
  PostPieces(ParsePool& pool, simdjson::dom::parser& parser, SharedBudget& budget,
             const PostSteps& steps)
      : pool_(pool), parser_(parser), budget_(budget), steps_(steps) {
    budget_.setSettle([this] { settle(); });
  }
  ~PostPieces() override {
    budget_.setSettle(nullptr);
    waitForAll();
    for (const std::unique_ptr<Piece>& piece : ahead_) releaseFrom(*piece, piece->taken);
  }
  PostPieces(const PostPieces&) = delete;
  PostPieces& operator=(const PostPieces&) = delete;

  std::optional<std::string> take(char* bytes, std::size_t size, std::uint64_t offset, bool cut,
                                  bool only) override;
  std::optional<std::string> finish() override;
  std::size_t elements() const override { return elements_; }

 private:
  // Reads the elements of the piece from `from` on here, with this
  // thread's parser, and takes their posts.
  std::optional<std::string> readHere(char* bytes, std::size_t size, std::uint64_t offset, bool cut,
                                      bool only, std::size_t from);
  // On a thread of the pool: reads `piece`'s posts, held against the budget.
  void readOnPool(Piece& piece, simdjson::dom::parser& parser);
  // Reads the posts of `elements`, the piece's, until one is refused or
  // the budget holds no more.
  void readPosts(Piece& piece, simdjson::dom::array elements);
  // Waits for the piece first in file order and takes its posts.
  std::optional<std::string> takeFront();
  // The posts of `piece` taken from `piece.taken` on.
  std::optional<std::string> takePosts(Piece& piece);
  // Reads the pieces given and not taken here, in order, from where each
  // was taken to.
  std::optional<std::string> readRestHere();
  // Lets go of what the pieces not taken hold; the rest of the file is
  // then read here.
  void settle();
  // Lets go of what the posts of `piece` from `from` on hold, and of the
  // room held for them.
  void releaseFrom(Piece& piece, std::size_t from);
  void releaseRoom(Piece& piece);
  void waitForAll();
  bool frontDone();
  std::unique_ptr<Piece> newPiece(std::size_t size);
  // Tells the read's progress of the posts taken since it was last told.
  void tellPosts() {
    tellRead(0, elements_ - told_);
    told_ = elements_;
  }
  std::string elementFailure(const std::string& reason) const {
    return "element " + std::to_string(elements_ + 1) + ": " + reason;
  }

  ParsePool& pool_;
  simdjson::dom::parser& parser_;
  SharedBudget& budget_;
  const PostSteps& steps_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Piece>> ahead_;   // given to the pool, in file order
  std::vector<std::unique_ptr<Piece>> spare_;  // taken, their bytes to use again
  std::size_t bytes_ahead_ = 0;
  bool here_ = false;         // the rest of the file is read on this thread
  std::size_t elements_ = 0;  // taken
  std::size_t told_ = 0;      // of elements_, to the read's progress
};

std::unique_ptr<Piece> PostPieces::newPiece(std::size_t size) {
  std::unique_ptr<Piece> piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
    std::unique_ptr<char[]> bytes = std::move(piece->bytes);
    const std::size_t room = piece->room;
    *piece = Piece();
    piece->bytes = std::move(bytes);
    piece->room = room;
  } else {
    piece = std::make_unique<Piece>();
  }
  if (piece->room < size) {
    piece->room = std::max(size, kPieceBytes + (kPieceBytes >> 2));
    piece->bytes.reset();
    piece->bytes.reset(new char[piece->room + kFilePadding]);
  }
  return piece;
}

std::optional<std::string> PostPieces::take(char* bytes, std::size_t size, std::uint64_t offset,
                                            bool cut, bool only) {
  // A file of one piece, or the rest of a file whose budget is nearly
  // spent, is read here.
  if (here_ || only) {
    std::optional<std::string> problem = readHere(bytes, size, offset, cut, only, 0);
    tellPosts();
    return problem;
  }
  std::unique_ptr<Piece> piece = newPiece(size);
  std::memcpy(piece->bytes.get(), bytes, size);
  piece->size = size;
  piece->offset = offset;
  piece->cut = cut;
  Piece* given = piece.get();
  {
    std::lock_guard lock(mutex_);
    ahead_.push_back(std::move(piece));
  }
  bytes_ahead_ += size;
  try {
    pool_.run([this, given](simdjson::dom::parser& parser) { readOnPool(*given, parser); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    given->done = true;  // never read: nothing to wait for
    throw;
  }
  while (!ahead_.empty() && !here_ && frontDone()) {
    if (auto problem = takeFront()) return problem;
  }
  while (!ahead_.empty() && !here_ &&
         (ahead_.size() > pool_.threads() * kPiecesAThread || bytes_ahead_ > kBytesAhead)) {
    if (auto problem = takeFront()) return problem;
  }
  tellPosts();
  return std::nullopt;
}

std::optional<std::string> PostPieces::finish() {
  while (!ahead_.empty()) {
    if (auto problem = takeFront()) return problem;
  }
  tellPosts();
  return std::nullopt;
}

bool PostPieces::frontDone() {
  std::lock_guard lock(mutex_);
  return ahead_.front()->done;
}

void PostPieces::waitForAll() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] {
    return std::all_of(ahead_.begin(), ahead_.end(), [](const auto& piece) { return piece->done; });
  });
}

void PostPieces::readOnPool(Piece& piece, simdjson::dom::parser& parser) {
  pieces_on_pool.fetch_add(1, std::memory_order_relaxed);
  try {
    simdjson::dom::array elements;
    piece.refused = parsePiece(parser, piece.bytes.get(), piece.size, piece.offset, piece.cut,
                               piece.only, elements);
    if (!piece.refused) readPosts(piece, elements);
  } catch (...) {
    piece.error = std::current_exception();
  }
  // Told under the lock, which the reading thread takes before it lets go
  // of the piece.
  std::lock_guard lock(mutex_);
  piece.done = true;
  done_.notify_all();
}

void PostPieces::readPosts(Piece& piece, simdjson::dom::array elements) {
  // The room for the piece's posts is held first, whole.
  const std::uint64_t room = elements.size() * sizeof(PostRead);
  if (!budget_.hold(room)) {
    piece.stopped = true;
    return;
  }
  piece.room_held = room;
  piece.posts.reserve(elements.size());
  for (simdjson::dom::element value : elements) {
    PostRead read;
    if (auto reason = readPost(value, read.post, read.chain)) {
      piece.element_reason = std::move(reason);
      return;
    }
    read.bytes = steps_.bytes(read);
    read.held = read.bytes + read.chain.capacity() * sizeof(std::int64_t);
    if (!budget_.hold(read.held)) {
      piece.stopped = true;
      return;
    }
    piece.posts.push_back(std::move(read));
  }
}

std::optional<std::string> PostPieces::takePosts(Piece& piece) {
  while (piece.taken < piece.posts.size()) {
    // The posts were written on another core: their lines are asked for a
    // few posts ahead.
    if (piece.taken + kPrefetched < piece.posts.size()) {
      const char* ahead = reinterpret_cast<const char*>(&piece.posts[piece.taken + kPrefetched]);
      for (std::size_t line = 0; line < sizeof(PostRead); line += 64) {
        __builtin_prefetch(ahead + line);
      }
    }
    PostRead& read = piece.posts[piece.taken++];
    budget_.release(read.held);
    read.held = 0;
    if (auto reason = steps_.take(read)) return elementFailure(*reason);
    ++elements_;
    if (here_) return std::nullopt;  // settled while it was taken
  }
  return std::nullopt;
}

std::optional<std::string> PostPieces::takeFront() {
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return ahead_.front()->done; });
  }
  Piece& piece = *ahead_.front();
  if (piece.refused) return piece.refused;
  if (auto problem = takePosts(piece)) return problem;
  if (here_) return readRestHere();
  if (piece.error) std::rethrow_exception(piece.error);
  if (piece.element_reason) return elementFailure(*piece.element_reason);
  if (piece.stopped) {
    // The rest of the piece is read here, as the budget allows.
    if (auto problem = readHere(piece.bytes.get(), piece.size, piece.offset, piece.cut, piece.only,
                                piece.taken)) {
      return problem;
    }
  }
  bytes_ahead_ -= piece.size;
  piece.posts = {};  // what is left of the posts taken
  releaseRoom(piece);
  if (piece.room > 2 * kPieceBytes) {
    // The room of a long element is not kept.
    piece.bytes.reset();
    piece.room = 0;
  }
  spare_.push_back(std::move(ahead_.front()));
  {
    std::lock_guard lock(mutex_);
    ahead_.pop_front();
  }
  if (here_) return readRestHere();
  return std::nullopt;
}

std::optional<std::string> PostPieces::readRestHere() {
  while (!ahead_.empty()) {
    Piece& piece = *ahead_.front();
    if (auto problem = readHere(piece.bytes.get(), piece.size, piece.offset, piece.cut, piece.only,
                                piece.taken)) {
      return problem;
    }
    bytes_ahead_ -= piece.size;
    std::lock_guard lock(mutex_);
    ahead_.pop_front();
  }
  return std::nullopt;
}

void PostPieces::releaseFrom(Piece& piece, std::size_t from) {
  for (std::size_t i = from; i < piece.posts.size(); ++i) {
    budget_.release(piece.posts[i].held);
    piece.posts[i].held = 0;
  }
  releaseRoom(piece);
}

void PostPieces::releaseRoom(Piece& piece) {
  budget_.release(piece.room_held);
  piece.room_held = 0;
}

void PostPieces::settle() {
  waitForAll();
  for (const std::unique_ptr<Piece>& piece : ahead_) {
    releaseFrom(*piece, piece->taken);
    piece->posts.resize(piece->taken);
  }
  here_ = true;
}

std::optional<std::string> PostPieces::readHere(char* bytes, std::size_t size, std::uint64_t offset,
                                                bool cut, bool only, std::size_t from) {
  simdjson::dom::array elements;
  if (auto refused = parsePiece(parser_, bytes, size, offset, cut, only, elements)) return refused;
  std::size_t index = 0;
  for (simdjson::dom::element value : elements) {
    if (index++ < from) continue;
    PostRead read;
    if (auto reason = readPost(value, read.post, read.chain)) return elementFailure(*reason);
    read.bytes = steps_.bytes(read);
    if (auto reason = steps_.take(read)) return elementFailure(*reason);
    ++elements_;
  }
  return std::nullopt;
}

}  // namespace

std::size_t piecesReadOnPool() { return pieces_on_pool.load(std::memory_order_relaxed); }

std::optional<std::string> forEachPost(ParsePool& pool, simdjson::dom::parser& parser,
                                       FileReader& reader, SharedBudget& budget,
                                       const PostSteps& steps, std::optional<Failure>& read_failure,
                                       const ElementReading& reading) {
  PostPieces pieces(pool, parser, budget, steps);
  return readPieces(parser, reader, pieces, read_failure, reading);
}

}  // namespace flockscope
