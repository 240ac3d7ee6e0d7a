#include "model/tweet.h"

#include "base/createdAt.h"

namespace flockscope {
namespace {

// What a member holds outside the record: the characters of a string that
// do not fit in it, a list's storage and what its texts hold.
struct HeapBytes {
  std::size_t bytes = 0;

  void operator()(std::string_view, const std::string& text) { bytes += heapBytes(text); }
  void operator()(std::string_view, const std::vector<std::string>& texts) {
    bytes += texts.capacity() * sizeof(std::string);
    for (const std::string& text : texts) bytes += heapBytes(text);
  }
  template <class Plain>
  void operator()(std::string_view, const Plain&) {}
};

}  // namespace

std::size_t heapBytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

std::string createdAtText(const Tweet& tweet) {
  if (!tweet.created_at.empty() || !tweet.time) return tweet.created_at;
  return createdAtTextOf(*tweet.time);
}

std::size_t heapBytes(const Tweet& tweet) {
  HeapBytes heap;
  forEachMember(tweet, heap);
  return heap.bytes;
}

std::size_t heldBytes(const Tweet& tweet) { return sizeof(Tweet) + heapBytes(tweet); }

}  // namespace flockscope
