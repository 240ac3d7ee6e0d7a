// Ids in decimal text: what is an id and what is not.
#include "base/decimalId.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace flockscope {
namespace {

// Runs one table of texts through isDecimalDigits and parseDecimalId, so that each row pins both
// the digits-only check and the conversion to a 64-bit id.
TEST(DecimalIdTest, DigitsWithinInt64AreIdsAndNothingElseIs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string_view text;
    bool digits;
    // Empty with digits true means the value overflows: 9223372036854775808 is all digits, yet one
    // past kMax, so only the conversion refuses it. Leading zeros are dropped, as 000123 gives
    // 123.
    std::optional<std::int64_t> id;
  } cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"1858170211498926443", true, 1858170211498926443},
      {"000123", true, 123},
      {"9223372036854775807", true, kMax},
      {"9223372036854775808", true, {}},  // one past int64
      {"99999999999999999999", true, {}},
      {"", false, {}},
      {"-1", false, {}},
      {"+1", false, {}},
      {" 1", false, {}},
      {"1 ", false, {}},
      {"12a", false, {}},
      {"1.0", false, {}},
      {"1e3", false, {}},
      {"0x1f", false, {}},
      {std::string_view("1\0"
                        "2",
                        3),
       false,
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDecimalDigits(c.text), c.digits) << c.text;
    EXPECT_EQ(parseDecimalId(c.text), c.id) << c.text;
  }
}

}  // namespace
}  // namespace flockscope
