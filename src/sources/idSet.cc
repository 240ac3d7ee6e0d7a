#include "sources/idSet.h"

#include <algorithm>
#include <utility>

namespace flockscope {
namespace {

// The slots a table has for `count` ids: at most three quarters full.
std::size_t slotsFor(std::size_t count) { return std::max<std::size_t>(16, count / 3 * 4 + 4); }

__extension__ typedef unsigned __int128 Wide;

// The ids' bits mixed (the finalizer of SplitMix64), so that ids near one
// another spread over the table.
std::uint64_t mixed(std::int64_t id) {
  auto x = static_cast<std::uint64_t>(id);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

void IdSet::reserve(std::size_t count) {
  if (slotsFor(count) > slots_.size()) rehash(slotsFor(count));
}

std::size_t IdSet::slotOf(std::int64_t id) const {
  const std::size_t slots = slots_.size();
  // The mixed bits scaled to the table, without a division.
  auto at = static_cast<std::size_t>((static_cast<Wide>(mixed(id)) * slots) >> 64);
  while (slots_[at] != 0 && slots_[at] != id) at = at + 1 == slots ? 0 : at + 1;
  return at;
}

void IdSet::rehash(std::size_t slots) {
  std::vector<std::int64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  for (std::int64_t id : old) {
    if (id != 0) slots_[slotOf(id)] = id;
  }
}

bool IdSet::insert(std::int64_t id) {
  if (id == 0) return !std::exchange(has_zero_, true);
  if ((size_ + 1) * 4 > slots_.size() * 3) rehash(std::max(slotsFor(0), slots_.size() / 2 * 3));
  std::size_t at = slotOf(id);
  if (slots_[at] == id) return false;
  slots_[at] = id;
  ++size_;
  return true;
}

bool IdSet::contains(std::int64_t id) const {
  if (id == 0) return has_zero_;
  return !slots_.empty() && slots_[slotOf(id)] == id;
}

}  // namespace flockscope
