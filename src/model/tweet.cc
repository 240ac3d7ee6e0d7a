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

namespace {

// Fills `held` from `copy` where `held` is empty.
template <class Member>
void fillIn(Member& held, const Member& copy) {
  if (held == Member{}) held = copy;
}

// The higher of two counts, either absent.
void keepHigher(std::optional<std::int64_t>& held, const std::optional<std::int64_t>& copy) {
  if (copy && (!held || *copy > *held)) held = copy;
}

}  // namespace

void mergeCopy(Tweet& held, const Tweet& copy) {
  fillIn(held.created_at, copy.created_at);
  fillIn(held.id, copy.id);
  if (held.source.empty()) {
    held.source = copy.source;
    held.source_form = copy.source_form;
  }
  fillIn(held.text, copy.text);
  if (held.kind_inferred && !copy.kind_inferred) {
    held.kind = copy.kind;
    held.reply_to = copy.reply_to;
    held.reposted = copy.reposted;
    held.kind_inferred = false;
  } else {
    fillIn(held.reply_to, copy.reply_to);
    fillIn(held.reposted, copy.reposted);
  }
  fillIn(held.mentions, copy.mentions);
  fillIn(held.links, copy.links);
  keepHigher(held.likes, copy.likes);
  keepHigher(held.reposts, copy.reposts);
  fillIn(held.lang, copy.lang);
  fillIn(held.user_id, copy.user_id);
  fillIn(held.time, copy.time);
  if (copy.counts_read_at &&
      (!held.counts_read_at || *copy.counts_read_at > *held.counts_read_at)) {
    held.counts_read_at = copy.counts_read_at;
  }
  fillIn(held.url, copy.url);
}

std::size_t heldBytes(const Tweet& tweet) { return sizeof(Tweet) + heapBytes(tweet); }

}  // namespace flockscope
