// The seam between the readers of saved posts (an account archive, a file
// of saved statuses) and a progress line: the readers on a thread tell what
// they read to the ReadProgress made that thread's, if any.
#ifndef FLOCKSCOPE_BASE_READ_PROGRESS_H_
#define FLOCKSCOPE_BASE_READ_PROGRESS_H_

#include <cstdint>
#include <string_view>

namespace flockscope {

// What is read so far, told as it is read; each call is cheap.
class ReadProgress {
 public:
  virtual ~ReadProgress() = default;
  // `bytes` more read, and `posts` more posts.
  virtual void read(std::uint64_t bytes, std::uint64_t posts) = 0;
  // `bytes` more to read in all (a file's size, once it is known).
  virtual void expect(std::uint64_t bytes) = 0;
  // The screen name of the account read, once it is known.
  virtual void account(std::string_view screen_name) = 0;
};

// Makes `progress` the one this thread's readers tell, while it lives (the
// one before it again after).
class ReadProgressScope {
 public:
  explicit ReadProgressScope(ReadProgress& progress);
  ~ReadProgressScope();
  ReadProgressScope(const ReadProgressScope&) = delete;
  ReadProgressScope& operator=(const ReadProgressScope&) = delete;

 private:
  ReadProgress* before_;
};

// ReadProgress::read, expect and account of this thread's progress; nothing
// when it has none.
void tellRead(std::uint64_t bytes, std::uint64_t posts);
void tellExpected(std::uint64_t bytes);
void tellAccount(std::string_view screen_name);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_READ_PROGRESS_H_
