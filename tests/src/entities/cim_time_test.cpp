#include "src/entities/cim_time.h"

#include <gtest/gtest.h>

namespace hv::entities {
namespace {

struct Good {
  const char* text;
  std::int64_t unix_seconds;
  std::int32_t nanos;
  std::int32_t offset_seconds;
  const char* formatted;
};

TEST(CimDateTime, ParsesWithFixedOffset) {
  const Good cases[] = {
      // 2024-03-05 10:20:30 at +01:00 is 09:20:30 UTC.
      {"20240305102030.123456+060", 1709630430, 123456000, 3600, "2024-03-05 10:20:30.123456 +0100 +0100"},
      // -420 minutes is -07:00: 17:20:30 UTC.
      {"20240305102030.000001-420", 1709659230, 1000, -25200, "2024-03-05 10:20:30.000001 -0700 -0700"},
      {"19700101000000.000000+000", 0, 0, 0, "1970-01-01 00:00:00 +0000 +0000"},
      // The date Hyper-V writes for "never" is kept as it is, not turned into the zero time.
      {"16010101000000.000000+000", -11644473600, 0, 0, "1601-01-01 00:00:00 +0000 +0000"},
      {"20000229235959.999999+330", 951848999, 999999000, 19800, "2000-02-29 23:59:59.999999 +0530 +0530"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.text);
    Result<CimTime> t = ParseCimDateTime(c.text);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    EXPECT_EQ(t->unix_seconds, c.unix_seconds);
    EXPECT_EQ(t->nanos, c.nanos);
    EXPECT_EQ(t->offset_seconds, c.offset_seconds);
    EXPECT_FALSE(t->IsZero());
    EXPECT_EQ(Sprintf("%v", *t), c.formatted);
  }
}

TEST(CimDateTime, RejectsMalformedText) {
  const char* cases[] = {
      "",
      "20240305102030.123456+06",     // short
      "20240305102030.123456+0600",   // long
      "2024030510203x.123456+060",    // not a digit
      "20240305102030,123456+060",    // no point
      "20240305102030.123456*060",    // no sign
      "20240305102030.123456:000",    // an interval, not a date-time
      "20241305102030.123456+060",    // month 13
      "20240230102030.123456+060",    // 30 February
      "20230229102030.123456+060",    // 29 February outside a leap year
      "20240305242030.123456+060",    // hour 24
      "20240305106030.123456+060",    // minute 60
      "20240305102060.123456+060",    // second 60
      "2024030510****.******+***",    // wildcards
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Result<CimTime> t = ParseCimDateTime(text);
    ASSERT_FALSE(t.ok());
    EXPECT_NE(t.error().Text().find(text), std::string::npos);
  }
}

TEST(CimDateTime, ZeroTime) {
  CimTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(Sprintf("%v", zero), "0001-01-01 00:00:00 +0000 UTC");
  CivilTime c = ToCivil(zero);
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
}

}  // namespace
}  // namespace hv::entities
