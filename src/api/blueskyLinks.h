// Bluesky's names and addresses: the syntax of handles and DIDs, the record
// keys of posts (TIDs) as numbers, and the addresses of accounts and posts
// on bsky.app.
#ifndef FLOCKSCOPE_API_BLUESKY_LINKS_H_
#define FLOCKSCOPE_API_BLUESKY_LINKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/links.h"

namespace flockscope {

// Whether `name` is a handle: at most 253 characters, two or more labels
// joined by dots, each 1 to 63 ASCII letters, digits and hyphens, neither
// beginning nor ending with a hyphen, the last beginning with a letter.
bool isBlueskyHandle(std::string_view name);

// Whether `name` is a DID: "did:", a method of lower-case letters, ":", and
// an identifier of ASCII letters, digits and "._:%-" that ends in neither
// ":" nor "%"; at most 2048 characters.
bool isBlueskyDid(std::string_view name);

// Whether `name` is a handle or a DID, and so an account's safe name in an
// address and a query.
inline bool isBlueskyName(std::string_view name) {
  return isBlueskyHandle(name) || isBlueskyDid(name);
}

// The number a TID record key stands for: 13 characters of the
// base32-sortable alphabet ("234567abcdefghijklmnopqrstuvwxyz"), a 64-bit
// number whose top bit is 0; none for another key.
std::optional<std::int64_t> tidValue(std::string_view key);

// The TID of `value` (0 or more): tidValue's inverse.
std::string tidText(std::int64_t value);

// "https://bsky.app/profile/NAME" and "https://bsky.app/profile/NAME/post/TID"
// (tidText of the id), for a NAME that isBlueskyName.
const PostLinks& blueskyLinks();

}  // namespace flockscope

#endif  // FLOCKSCOPE_API_BLUESKY_LINKS_H_
