/*
 * Checks hv::Time: its RFC 3339 output, its conversions and arithmetic, the RFC 1123 and RFC 3339
 * parsers, and the form the JSON writer gives it. A Time carries an instant and an offset from
 * UTC; the offset changes the clock time that is printed, but not how two values compare. The
 * constructor and parser tables are mostly checked through FormatRFC3339Nano, so a change to that
 * method can fail tests of the others.
 */
#include "lib/util/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json/writer.h"

namespace hv {
namespace {

struct FormatCase {
  const char* name;
  Time time;
  const char* want;
};

// FromUnix takes seconds, nanoseconds and an offset in seconds, and the offset only moves the
// printed clock: 08:20:28Z with 3600 prints as 09:20:28+01:00. FromCivil takes fields that are
// already local, so 09:20:28 with 3600 prints unchanged. Values out of range carry over: -1
// nanosecond borrows a second, and month 13 of 2025 becomes January 2026.
TEST(TimeFormat, Rfc3339WithTrimmedFractionAndOffset) {
  const std::vector<FormatCase> cases = {
      {"zero value", Time(), "0001-01-01T00:00:00Z"},
      {"unix epoch", Time::FromUnix(0), "1970-01-01T00:00:00Z"},
      {"before the epoch", Time::FromUnix(-1), "1969-12-31T23:59:59Z"},
      {"build time", Time::FromUnix(1768983628), "2026-01-21T08:20:28Z"},
      {"half second", Time::FromUnix(0, 500000000), "1970-01-01T00:00:00.5Z"},
      {"all nine digits", Time::FromUnix(0, 123456789), "1970-01-01T00:00:00.123456789Z"},
      {"one nanosecond", Time::FromUnix(0, 1), "1970-01-01T00:00:00.000000001Z"},
      {"trailing zeros dropped", Time::FromUnix(0, 120000000), "1970-01-01T00:00:00.12Z"},
      {"negative nanoseconds normalised", Time::FromUnix(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {"positive offset", Time::FromUnix(1768983628, 0, 3600), "2026-01-21T09:20:28+01:00"},
      {"negative half-hour offset", Time::FromUnix(1768983628, 0, -(5 * 3600 + 30 * 60)),
       "2026-01-21T02:50:28-05:30"},
      {"offset crossing midnight", Time::FromUnix(0, 0, -60), "1969-12-31T23:59:00-00:01"},
      {"leap day", Time::FromCivil({2024, 2, 29, 12, 0, 0, 0}), "2024-02-29T12:00:00Z"},
      {"last representable instant", Time::FromCivil({9999, 12, 31, 23, 59, 59, 999999999}),
       "9999-12-31T23:59:59.999999999Z"},
      {"month normalised", Time::FromCivil({2025, 13, 1, 0, 0, 0, 0}), "2026-01-01T00:00:00Z"},
      {"civil in an offset", Time::FromCivil({2026, 1, 21, 9, 20, 28, 0}, 3600), "2026-01-21T09:20:28+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.FormatRFC3339Nano(), c.want) << c.name;
  }
}

TEST(TimeValue, ZeroAndConversions) {
  EXPECT_TRUE(Time().IsZero());
  // The zero value is the start of year 1, not the Unix epoch, so a time of 0 seconds counts as
  // set.
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ(Time().Unix(), -62135596800);
  const Time t = Time::FromUnix(1768983628, 5, 3600);
  EXPECT_EQ(t.Unix(), 1768983628);
  // Seconds times 1,000,000,000 plus the 5 nanoseconds.
  EXPECT_EQ(t.UnixNano(), 1768983628000000005);
  EXPECT_EQ(t.Nanosecond(), 5);
  EXPECT_EQ(t.OffsetSeconds(), 3600);
  EXPECT_EQ(t, t.UTC());  // same instant
  EXPECT_EQ(t.UTC().FormatRFC3339Nano(), "2026-01-21T08:20:28.000000005Z");
  // 5 - 6 leaves -1 nanosecond, which borrows a second: 28 becomes 27.999999999. The offset
  // survives the addition.
  EXPECT_EQ(t.AddNanoseconds(-6).FormatRFC3339Nano(), "2026-01-21T09:20:27.999999999+01:00");
  EXPECT_EQ(t.AddNanoseconds(2'000'000'000).Unix(), 1768983630);
  // With equal seconds the nanoseconds decide the order.
  EXPECT_TRUE(Time::FromUnix(1) < Time::FromUnix(1, 1));
  // The civil fields are in the value's own offset, so the hour is 9 here and not the 8 of UTC.
  const Time::Civil c = t.ToCivil();
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 21);
  EXPECT_EQ(c.hour, 9);
}

TEST(TimeValue, NowIsRecentAndKeepsTheInstantInUtc) {
  // Now is read between two UTC readings. The checks below are written as "not earlier", so equal
  // readings from a coarse clock pass, and the local offset of Now plays no part.
  const Time before = Time::NowUTC();
  const Time now = Time::Now();
  const Time after = Time::NowUTC();
  EXPECT_FALSE(now < before);
  EXPECT_FALSE(after < now);
  EXPECT_GT(now.Unix(), 1'700'000'000);
}

// A case sets either want or error and leaves the other null; the loops branch on want.
struct ParseCase {
  const char* text;
  const char* want;   // RFC 3339 text when it parses
  const char* error;  // part of the error text otherwise
};

// The parser is lenient about the case of day and month names, a one-digit hour and a fraction
// after the seconds. It insists on a two-digit day, a four-digit year and a numeric zone. An error
// quotes the piece of the layout that did not match, such as "02" for the day, while a well-formed
// number that is too large is reported as out of range.
TEST(TimeParse, Rfc1123WithNumericZone) {
  const std::vector<ParseCase> cases = {
      {"Wed, 21 Jan 2026 08:20:28 +0000", "2026-01-21T08:20:28Z", nullptr},
      {"Wed, 21 Jan 2026 08:20:28 +0100", "2026-01-21T08:20:28+01:00", nullptr},
      {"Wed, 21 Jan 2026 08:20:28 -0530", "2026-01-21T08:20:28-05:30", nullptr},
      {"wed, 21 JAN 2026 08:20:28 +0000", "2026-01-21T08:20:28Z", nullptr},
      {"Wed, 21 Jan 2026 8:20:28 +0000", "2026-01-21T08:20:28Z", nullptr},
      {"Wed, 21 Jan 2026 08:20:28.25 +0000", "2026-01-21T08:20:28.25Z", nullptr},
      {"Thu, 29 Feb 2024 00:00:00 +0000", "2024-02-29T00:00:00Z", nullptr},
      {"", nullptr, "cannot parse \"\" as \"Mon\""},
      {"not a time", nullptr,
       "parsing time \"not a time\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": cannot parse \"not a time\" as \"Mon\""},
      {"Wed, 21 Jan 2026 08:20:28 UTC", nullptr, "cannot parse \"UTC\" as \"-0700\""},
      {"Wed, 21 Jan 2026 08:20:28 GMT+0000", nullptr, "as \"-0700\""},
      {"Wed, 1 Jan 2026 08:20:28 +0000", nullptr, "as \"02\""},
      {"Wed, 21 Foo 2026 08:20:28 +0000", nullptr, "as \"Jan\""},
      {"Wed, 32 Jan 2026 08:20:28 +0000", nullptr, "day out of range"},
      {"Sat, 29 Feb 2025 08:20:28 +0000", nullptr, "day out of range"},
      {"Wed, 21 Jan 2026 24:00:00 +0000", nullptr, "hour out of range"},
      {"Wed, 21 Jan 2026 08:60:00 +0000", nullptr, "minute out of range"},
      {"Wed, 21 Jan 2026 08:20:28 +0000 extra", nullptr, "extra text: \" extra\""},
      {"Wed, 21 Jan 26 08:20:28 +0000", nullptr, "as \"2006\""},
  };
  for (const auto& c : cases) {
    auto r = Time::ParseRFC1123Z(c.text);
    if (c.want != nullptr) {
      // ASSERT rather than EXPECT, because the next line reads the value, which a failed result
      // does not have.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
      EXPECT_EQ(r->FormatRFC3339Nano(), c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Only a part of the message is compared, as the full text also repeats the input and the
      // layout.
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
    }
  }
  // The offset moves the instant.
  EXPECT_EQ(Time::ParseRFC1123Z("Wed, 21 Jan 2026 08:20:28 +0100")->Unix(), 1768983628 - 3600);
}

// Good inputs must print back as they were read, offset and fraction included. A blank in place of
// the T and a missing zone are refused, and so is 30 February: the parser does not carry days over
// as FromCivil does with months.
TEST(TimeParse, Rfc3339RoundTrips) {
  const std::vector<ParseCase> cases = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", nullptr},
      {"2026-01-21T08:20:28.123456789+01:00", "2026-01-21T08:20:28.123456789+01:00", nullptr},
      {"2026-01-21T08:20:28.5-05:30", "2026-01-21T08:20:28.5-05:30", nullptr},
      {"2026-01-21 08:20:28Z", nullptr, "as \"T\""},
      {"2026-02-30T00:00:00Z", nullptr, "day out of range"},
      {"2026-01-21T08:20:28", nullptr, "as \"Z07:00\""},
  };
  for (const auto& c : cases) {
    auto r = Time::ParseRFC3339(c.text);
    if (c.want != nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
      EXPECT_EQ(r->FormatRFC3339Nano(), c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().Text().find(c.error), std::string::npos) << r.error().Text();
    }
  }
  // The text of the zero value reads back as the zero value, so an unset time survives being
  // written and parsed.
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
}

TEST(TimeJson, WrittenAsQuotedRfc3339) {
  json::Writer w;
  w.BeginArray();
  w.Time(Time());
  // 100 nanoseconds print as .0000001 once the trailing zeros are gone, and the offset of -3600
  // moves the clock from 08:20:28 back to 07:20:28.
  w.Time(Time::FromUnix(1768983628, 100, -3600));
  w.EndArray();
  EXPECT_EQ(*w.Finish(), "[\"0001-01-01T00:00:00Z\",\"2026-01-21T07:20:28.0000001-01:00\"]");
}

}  // namespace
}  // namespace hv
