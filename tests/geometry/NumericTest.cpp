/*
 * Checks three conversions from long double to int32_t with one table and one loop. A row holds
 * the function to call, its input, and either the expected integer or a mark that EInvalidOp is
 * due. The rows gather at the places where a result changes: halves, the ends of the 32-bit range,
 * NaN and infinity, and neighbours of whole numbers that only an extended long double can hold.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "tiles/Numeric.h"

using namespace satview;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<long double>::infinity();

struct Case {
  const char* name;
  int32_t (*fn)(long double);
  long double input;
  bool throws;
  // Not looked at when throws is true; those rows just carry 0.
  int32_t expected;
};

// The range applies to the rounded result, not to the input: Floor of 2147483647.999 fits, while
// Ceil of 2147483647.5 would be 2147483648 and throws. Round takes halves to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4. The extended rows need a 64-bit significand: as a double, 1 -
// 2^-64 would already be 1.
const Case kCases[] = {
    {"Floor 2.5", Floor, 2.5L, false, 2},
    {"Floor -2.5", Floor, -2.5L, false, -3},
    {"Floor -0.5", Floor, -0.5L, false, -1},
    {"Floor -0.0", Floor, -0.0L, false, 0},
    {"Floor just below 1 (extended)", Floor, 1.0L - 0x1p-64L, false, 0},
    {"Floor INT32_MAX + 0.999", Floor, 2147483647.999L, false, kMax},
    {"Floor INT32_MIN", Floor, -2147483648.0L, false, kMin},
    {"Floor INT32_MIN + 0.5", Floor, -2147483647.5L, false, kMin},
    {"Floor INT32_MAX + 1", Floor, 2147483648.0L, true, 0},
    {"Floor INT32_MIN - 0.5", Floor, -2147483648.5L, true, 0},
    {"Floor 1e30", Floor, 1e30L, true, 0},
    {"Floor NaN", Floor, kNaN, true, 0},
    {"Floor -inf", Floor, -kInf, true, 0},

    {"Ceil 2.5", Ceil, 2.5L, false, 3},
    {"Ceil -2.5", Ceil, -2.5L, false, -2},
    {"Ceil -0.5", Ceil, -0.5L, false, 0},
    {"Ceil just above 1 (extended)", Ceil, 1.0L + 0x1p-63L, false, 2},
    {"Ceil INT32_MAX - 0.5", Ceil, 2147483646.5L, false, kMax},
    {"Ceil INT32_MIN - 0.5", Ceil, -2147483648.5L, false, kMin},
    {"Ceil INT32_MAX + 0.5", Ceil, 2147483647.5L, true, 0},
    {"Ceil INT32_MIN - 1", Ceil, -2147483649.0L, true, 0},
    {"Ceil NaN", Ceil, kNaN, true, 0},
    {"Ceil +inf", Ceil, kInf, true, 0},

    {"Round 2.5", Round, 2.5L, false, 2},
    {"Round 3.5", Round, 3.5L, false, 4},
    {"Round -2.5", Round, -2.5L, false, -2},
    {"Round -3.5", Round, -3.5L, false, -4},
    {"Round 0.5", Round, 0.5L, false, 0},
    {"Round -0.5", Round, -0.5L, false, 0},
    {"Round -1.5", Round, -1.5L, false, -2},
    {"Round 2.6", Round, 2.6L, false, 3},
    {"Round -2.6", Round, -2.6L, false, -3},
    {"Round just below a half (extended)", Round, 0.5L - 0x1p-65L, false, 0},
    {"Round just above a half (extended)", Round, 2.5L + 0x1p-62L, false, 3},
    {"Round INT32_MAX + 0.4", Round, 2147483647.4L, false, kMax},
    {"Round INT32_MIN - 0.5 (to even)", Round, -2147483648.5L, false, kMin},
    {"Round INT32_MAX + 0.5 (to even, out of range)", Round, 2147483647.5L, true, 0},
    {"Round INT32_MIN - 1.5 (to even, out of range)", Round, -2147483649.5L, true, 0},
    {"Round -1e300", Round, -1e300L, true, 0},
    {"Round NaN", Round, kNaN, true, 0},
    {"Round +inf", Round, kInf, true, 0},
};

TEST(Numeric, FloorCeilRoundToInt32) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.throws) {
      EXPECT_THROW(c.fn(c.input), EInvalidOp);
    } else {
      EXPECT_EQ(c.fn(c.input), c.expected);
    }
  }
}

}  // namespace
