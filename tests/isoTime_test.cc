// UTC times in the ISO 8601 form: the exact and the lenient reading, and the
// seconds since the epoch.
#include "base/isoTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace flockscope {
namespace {

TEST(IsoTimeTest, SecondsByEachRule) {
  struct Case {
    std::string_view time;
    std::optional<std::int64_t> exact;
    std::optional<std::int64_t> lenient;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"1970-01-01T00:00:00.000Z", 0, 0},
      {"2023-10-13T14:58:50.000Z", 1697209130, 1697209130},
      {"2023-10-13T14:58:50.123456789Z", 1697209130, 1697209130},  // the fraction dropped
      {"2024-02-29T23:59:59Z", 1709251199, 1709251199},
      {"1969-12-31T23:59:59Z", -1, -1},
      {"0000-01-01T00:00:00Z", -62167219200, -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799, 253402300799},
      // Only the lenient rule takes a leap second or anything before the Z.
      {"2016-12-31T23:59:60Z", {}, 1483228800},
      {"2023-10-13T14:58:50.Z", {}, 1697209130},
      {"2023-10-13T14:58:50.1234567890Z", {}, 1697209130},
      {"2023-10-13T14:58:50,000Z", {}, 1697209130},
      {"2023-10-13T14:58:50+01:00Z", {}, 1697209130},
      // Neither takes a bad date, hour, minute or second, nor another form.
      {"2023-02-29T00:00:00Z", {}, {}},
      {"2023-13-01T00:00:00Z", {}, {}},
      {"2023-00-01T00:00:00Z", {}, {}},
      {"2023-01-00T00:00:00Z", {}, {}},
      {"2023-01-01T24:00:00Z", {}, {}},
      {"2023-01-01T23:60:00Z", {}, {}},
      {"2023-01-01T23:59:61Z", {}, {}},
      {"2023-01-01 00:00:00Z", {}, {}},
      {"2023-01-01T00:00:00", {}, {}},
      {"2023-01-01T00:00:0Z", {}, {}},
      {"2023-1-01T00:00:00.0Z", {}, {}},
      {"-023-01-01T00:00:00Z", {}, {}},
      {"2023-01-01T0a:00:00Z", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isoTimeSeconds(c.time, IsoTimeRules::kExact), c.exact) << c.time;
    EXPECT_EQ(isoTimeSeconds(c.time, IsoTimeRules::kLenient), c.lenient) << c.time;
    EXPECT_EQ(readIsoTime(c.time, IsoTimeRules::kExact).has_value(), c.exact.has_value()) << c.time;
  }
}

TEST(IsoTimeTest, FieldsAndSeconds) {
  std::optional<IsoTime> time = readIsoTime("2021-01-06T18:40:41.5Z", IsoTimeRules::kExact);
  ASSERT_TRUE(time);
  EXPECT_EQ(time->date, std::chrono::year(2021) / 1 / 6);
  EXPECT_EQ(time->hour, 18);
  EXPECT_EQ(time->minute, 40);
  EXPECT_EQ(time->second, 41);
  EXPECT_EQ(isoTimeSeconds("2021-01-06T18:40:41.5Z", IsoTimeRules::kExact), 1609958441);
  // A leap second is read by the lenient rule only.
  EXPECT_EQ(isoTimeSeconds("2016-12-31T23:59:60Z", IsoTimeRules::kExact), std::nullopt);
  EXPECT_EQ(isoTimeSeconds("2016-12-31T23:59:60Z", IsoTimeRules::kLenient), 1483228800);
}

}  // namespace
}  // namespace flockscope
