// A post as the failure messages of the tests show it: each member by name,
// so that a whole-value check says which member differs.
#ifndef FLOCKSCOPE_TESTS_TWEET_PRINT_H_
#define FLOCKSCOPE_TESTS_TWEET_PRINT_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/tweet.h"

namespace flockscope {

namespace tweet_print {

// Writes one member of a post, by its name.
struct Writer {
  std::ostream& out;
  void operator()(std::string_view name, const std::string& text) {
    out << " " << name << "=\"" << text << "\"";
  }
  void operator()(std::string_view name, const std::vector<std::string>& texts) {
    out << " " << name << "=[";
    for (std::size_t i = 0; i < texts.size(); ++i) out << (i ? ", \"" : "\"") << texts[i] << "\"";
    out << "]";
  }
  void operator()(std::string_view name, const std::optional<std::int64_t>& count) {
    out << " " << name << "=";
    if (count) {
      out << *count;
    } else {
      out << "-";
    }
  }
  void operator()(std::string_view name, const std::optional<std::chrono::sys_seconds>& time) {
    out << " " << name << "=";
    if (time) {
      out << time->time_since_epoch().count();
    } else {
      out << "-";
    }
  }
  template <class Plain>
  void operator()(std::string_view name, const Plain& value) {
    if constexpr (std::is_enum_v<Plain>) {
      out << " " << name << "=" << static_cast<int>(value);
    } else {
      out << " " << name << "=" << value;
    }
  }
};

}  // namespace tweet_print

// Writes every member of `tweet`, as forEachMember lists them, to `out`.
inline void PrintTo(const Tweet& tweet, std::ostream* out) {
  *out << "{";
  forEachMember(tweet, tweet_print::Writer{*out});
  *out << " }";
}

}  // namespace flockscope

#endif  // FLOCKSCOPE_TESTS_TWEET_PRINT_H_
