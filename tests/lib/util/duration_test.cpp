/*
 * Checks duration texts in both directions: parsing into nanoseconds, the exact error text for
 * rejected input, the wrapper that falls back to a default, and formatting. Expected values are
 * built from 64-bit integer constants and compared as counts, so the tests add no rounding of
 * their own, even at the limits of the type. The last test feeds formatted text back into the
 * parser.
 */
#include "lib/util/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace hv::util {
namespace {

using std::chrono::nanoseconds;
constexpr std::int64_t kNs = 1;
constexpr std::int64_t kUs = 1000 * kNs;
constexpr std::int64_t kMs = 1000 * kUs;
constexpr std::int64_t kS = 1000 * kMs;
constexpr std::int64_t kM = 60 * kS;
constexpr std::int64_t kH = 60 * kM;

// Serves both directions: the parsing test takes text as input and ns as the result, the
// formatting test the reverse.
struct ValidCase {
  const char* text;
  std::int64_t ns;
};

TEST(ParseDurationTest, ValidTexts) {
  // Units may come in any order, so "10.5s4m" is 4m10.5s. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so whole numbers must not pass through one. "0.3333333333333333333h" falls
  // short of 20 minutes by about a ten-millionth of a nanosecond and must still give exactly 20
  // minutes. The negative side reaches one nanosecond further than the positive:
  // 9223372036854775808ns is accepted only with a minus sign.
  const ValidCase cases[] = {
      {"0", 0},
      {"5s", 5 * kS},
      {"30s", 30 * kS},
      {"1478s", 1478 * kS},
      {"-5s", -5 * kS},
      {"+5s", 5 * kS},
      {"-0", 0},
      {"+0", 0},
      {"5.0s", 5 * kS},
      {"5.6s", 5 * kS + 600 * kMs},
      {"5.s", 5 * kS},
      {".5s", 500 * kMs},
      {"1.0s", 1 * kS},
      {"1.00s", 1 * kS},
      {"1.004s", 1 * kS + 4 * kMs},
      {"1.0040s", 1 * kS + 4 * kMs},
      {"100.00100s", 100 * kS + 1 * kMs},
      {"10ns", 10 * kNs},
      {"11us", 11 * kUs},
      {"12\xC2\xB5s", 12 * kUs},  // U+00B5
      {"12\xCE\xBCs", 12 * kUs},  // U+03BC
      {"13ms", 13 * kMs},
      {"14s", 14 * kS},
      {"15m", 15 * kM},
      {"16h", 16 * kH},
      {"3h30m", 3 * kH + 30 * kM},
      {"10.5s4m", 4 * kM + 10 * kS + 500 * kMs},
      {"-2m3.4s", -(2 * kM + 3 * kS + 400 * kMs)},
      {"1h2m3s4ms5us6ns", 1 * kH + 2 * kM + 3 * kS + 4 * kMs + 5 * kUs + 6 * kNs},
      {"39h9m14.425s", 39 * kH + 9 * kM + 14 * kS + 425 * kMs},
      {"52763797000ns", 52763797000 * kNs},
      {"0.3333333333333333333h", 20 * kM},
      {"9007199254740993ns", 9007199254740993},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<std::int64_t>::max()},
      {"9223372036s854ms775us807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775.808us", std::numeric_limits<std::int64_t>::min()},
      {"0.100000000000000000000h", 6 * kM},
      {"0.830103483285477580700h", 49 * kM + 48 * kS + 372539827 * kNs},
      {"0s", 0},
      {"1.5h", 90 * kM},
      {"2h45m", 2 * kH + 45 * kM},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got.value().count(), c.ns) << c.text;
  }
}

struct InvalidCase {
  const char* text;
  const char* error;
};

TEST(ParseDurationTest, InvalidTexts) {
  // The message quotes the whole input, with quotes and bytes that are not valid UTF-8 escaped. In
  // "1.1.1s" the number 1.1 is followed by a point where a unit should start, hence the missing
  // unit. The overflow rows include "9223372036854ms775us808ns", whose parts each fit while their
  // sum is one nanosecond too large, so the running total needs a check too. "\xff" "ff" is
  // written as two literals because the hex escape would otherwise swallow the letters after it.
  const InvalidCase cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"90", "time: missing unit in duration \"90\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1.1.1s", "time: missing unit in duration \"1.1.1s\""},
      {"\x85\x85", "time: invalid duration \"\\x85\\x85\""},
      {"\xff" "ff", "time: invalid duration \"\\xffff\""},
      {"hello \xff\xff world", "time: invalid duration \"hello \\xff\\xff world\""},
      {"9223372036854775810ns", "time: invalid duration \"9223372036854775810ns\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"9223372036854776us", "time: invalid duration \"9223372036854776us\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"1\"s", "time: unknown unit \"\\\"s\" in duration \"1\\\"s\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

TEST(DurationStringTest, DurationAndDefault) {
  const nanoseconds ten_minutes = std::chrono::minutes(10);
  EXPECT_EQ(DurationString("15m").Duration().value(), std::chrono::minutes(15));
  EXPECT_EQ(DurationString("15m").DurationDefault(ten_minutes), std::chrono::minutes(15));
  // A bare number has no unit and fails to parse, so the default is used rather than a guess at
  // seconds.
  EXPECT_EQ(DurationString("90").DurationDefault(ten_minutes), ten_minutes);
  EXPECT_EQ(DurationString("").DurationDefault(ten_minutes), ten_minutes);
  EXPECT_EQ(DurationString("abc").DurationDefault(ten_minutes), ten_minutes);
  // "0" is valid text, so its zero is returned. The default stands in for text that fails to
  // parse, not for a zero value.
  EXPECT_EQ(DurationString("0").DurationDefault(ten_minutes), nanoseconds(0));
  // Printing keeps the text as given; formatting the parsed value would give "1h30m0s".
  EXPECT_EQ(Sprintf("%v", DurationString("1h30m")), "1h30m");
}

TEST(FormatDurationTest, TextForm) {
  // Below one second a single unit carries the decimals, as in "2.2ms". From one minute up the
  // seconds are written even when they are zero, as in "10m0s". The smallest 64-bit value has no
  // positive counterpart, so its row fails if the sign is simply flipped in a signed integer.
  const ValidCase cases[] = {
      {"0s", 0},
      {"1ns", 1 * kNs},
      {"1.1\xC2\xB5s", 1100 * kNs},
      {"2.2ms", 2200 * kUs},
      {"300ms", 300 * kMs},
      {"3.3s", 3300 * kMs},
      {"1.5s", 1500 * kMs},
      {"45s", 45 * kS},
      {"10m0s", 10 * kM},
      {"1h30m0s", 90 * kM},
      {"4m5s", 4 * kM + 5 * kS},
      {"4m5.001s", 4 * kM + 5001 * kMs},
      {"5h6m7.001s", 5 * kH + 6 * kM + 7001 * kMs},
      {"8m0.000000001s", 8 * kM + 1 * kNs},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<std::int64_t>::min()},
      {"-1.5s", -1500 * kMs},
      {"-300ms", -300 * kMs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

TEST(FormatDurationTest, RoundTripsThroughParse) {
  // 25 hours plus 1 ns comes back intact only if all nine decimals of the seconds are written. The
  // first element is typed explicitly because a plain 1 would be an int, and the braced list needs
  // one common type.
  for (std::int64_t ns : {std::int64_t{1}, 999 * kNs, 1234 * kUs, 61 * kS, 25 * kH + 1, -7 * kM}) {
    auto back = ParseDuration(FormatDuration(nanoseconds(ns)));
    ASSERT_TRUE(back.ok()) << ns;
    EXPECT_EQ(back.value().count(), ns);
  }
}

}  // namespace
}  // namespace hv::util
