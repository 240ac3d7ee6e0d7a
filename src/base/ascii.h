// Letter case of ASCII text: the one rule by which names (screen names,
// usernames) are compared without regard to case. Bytes outside A-Z are left
// as they are, whatever the locale.
#ifndef FLOCKSCOPE_BASE_ASCII_H_
#define FLOCKSCOPE_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace flockscope {

inline char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z.
inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerAscii(c);
  return lower;
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_BASE_ASCII_H_
