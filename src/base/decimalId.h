// Ids written as decimal text: the one rule by which a status id, a user id
// or a version id in text is read.
#ifndef FLOCKSCOPE_BASE_DECIMAL_ID_H_
#define FLOCKSCOPE_BASE_DECIMAL_ID_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace flockscope {

// Whether `text` is one or more of 0-9 and nothing else.
bool isDecimalDigits(std::string_view text);

// `text` as a number: decimal digits alone (leading zeros allowed; no sign,
// blank or other character), within int64; nullopt otherwise.
std::optional<std::int64_t> parseDecimalId(std::string_view text);

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_DECIMAL_ID_H_
