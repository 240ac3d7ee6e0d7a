// A set of post ids held flat: one table of ids, open addressing, about 11
// to 16 bytes an id, so that the ids of millions of posts cost little more
// than the ids themselves.
#ifndef FLOCKSCOPE_SOURCES_ID_SET_H_
#define FLOCKSCOPE_SOURCES_ID_SET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flockscope {

class IdSet {
 public:
  // Makes room for `count` ids in all without growing.
  void reserve(std::size_t count);
  // Adds `id`: false when it was in the set already.
  bool insert(std::int64_t id);
  // Whether `id` is in the set.
  bool contains(std::int64_t id) const;
  // How many ids the set holds.
  std::size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // The bytes its table takes.
  std::size_t tableBytes() const { return slots_.capacity() * sizeof(std::int64_t); }

 private:
  // The slot where `id` is, or the empty one where it would go.
  std::size_t slotOf(std::int64_t id) const;
  // Moves the ids to a table of `slots` slots.
  void rehash(std::size_t slots);

  std::vector<std::int64_t> slots_;  // 0: an empty slot
  std::size_t size_ = 0;             // ids other than 0
  bool has_zero_ = false;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_SOURCES_ID_SET_H_
