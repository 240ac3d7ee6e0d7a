// How a network links to its accounts and posts: each source of posts gives
// its own, so that a report links what it shows without knowing the network.
#ifndef FLOCKSCOPE_MODEL_LINKS_H_
#define FLOCKSCOPE_MODEL_LINKS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace flockscope {

struct PostLinks {
  // The address of the account `name`'s page; empty where `name` cannot be
  // part of a safe address.
  std::string (*account)(std::string_view name) = nullptr;
  // The address of the post `id` of the account `name`; empty likewise.
  std::string (*post)(std::string_view name, std::int64_t id) = nullptr;
};

}  // namespace flockscope

#endif  // FLOCKSCOPE_MODEL_LINKS_H_
