// The sets of a post's members that a live source gives of every post it
// reads: the store keeps its coverage per set, so that a stretch read by a
// source that left one set unknown does not hide that set from a run of a
// source that gives it.
#ifndef FLOCKSCOPE_MODEL_MEMBER_SETS_H_
#define FLOCKSCOPE_MODEL_MEMBER_SETS_H_

#include <cstdint>
#include <initializer_list>

namespace flockscope {

// One set of members. The values are kept in the store: they never change.
enum class MemberSet : std::uint8_t {
  // Its id, texts, time, kind, the accounts it replies to and reposts, its
  // mentions, links, like and repost counts and language: what every live
  // source gives.
  kPosts = 0,
  // The client it was posted with: version 1.1 names one for every post,
  // version 2 only where the service chooses to.
  kClients = 1,
};

// Every MemberSet, in the order of their values.
inline constexpr MemberSet kEveryMemberSet[] = {MemberSet::kPosts, MemberSet::kClients};

// Some member sets.
class MemberSets {
 public:
  // None.
  constexpr MemberSets() = default;
  // Those of `sets`.
  constexpr MemberSets(std::initializer_list<MemberSet> sets) {
    for (MemberSet set : sets) bits_ = static_cast<std::uint8_t>(bits_ | bitOf(set));
  }
  // Every set there is (kEveryMemberSet).
  static constexpr MemberSets all() { return {MemberSet::kPosts, MemberSet::kClients}; }

  // Whether `set` is one of them.
  constexpr bool has(MemberSet set) const { return (bits_ & bitOf(set)) != 0; }
  // Whether there is none.
  constexpr bool empty() const { return bits_ == 0; }

  constexpr bool operator==(const MemberSets&) const = default;

 private:
  static constexpr std::uint8_t bitOf(MemberSet set) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set));
  }
  std::uint8_t bits_ = 0;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_MODEL_MEMBER_SETS_H_
