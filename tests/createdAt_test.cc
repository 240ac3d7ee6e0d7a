// The one reader of the "Thu Dec 10 20:53:00 +0000 2015" form of a post's
// time, in seconds since the epoch.
#include "base/createdAt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace flockscope {
namespace {

TEST(CreatedAtTest, ReadsTheFormInSecondsSinceTheEpoch) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"Thu Jan 01 00:00:00 +0000 1970", 0},
      {"Thu Dec 10 20:53:00 +0000 2015", 1449780780},
      {"Sat Nov 09 12:14:18 +0000 2024", 1731154458},
      {"Sat Dec 31 23:59:60 +0000 2016", 1483228800},  // a leap second runs on
      {"Wed Dec 31 23:59:59 +0000 1969", -1},
      // The offset is taken off the local time, either way and to the minute.
      {"Fri Dec 11 01:53:00 +0500 2015", 1449780780},
      {"Thu Dec 10 18:23:00 -0230 2015", 1449780780},
      {"Thu Dec 10 20:53:00 +0059 2015", 1449780780 - 59 * 60},
      // The weekday name is not checked.
      {"Mon Dec 10 20:53:00 +0000 2015", 1449780780},
      {"Thu Dec 10 20:53:00 +0060 2015", std::nullopt},
      {"Thu Dec 10 20:53:61 +0000 2015", std::nullopt},
      {"Thu Dec 10 20:60:00 +0000 2015", std::nullopt},
      {"Thu Dec 10 24:00:00 +0000 2015", std::nullopt},
      {"Thu Dec 10 20.53.00 +0000 2015", std::nullopt},
      {"Thu Dec 10 20:53:00 +0000 2015 ", std::nullopt},
      {"Thu Dec 10 20:53:00 0000 2015", std::nullopt},
      {"Thu Jun 31 20:53:00 +0000 2015", std::nullopt},
      {"Thu ecJ 10 20:53:00 +0000 2015", std::nullopt},
      {"Thu Dec 10 20:53:00 +0000 20x5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(createdAtSeconds(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace flockscope
