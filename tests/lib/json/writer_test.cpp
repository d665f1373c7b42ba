/*
 * Fixes the exact bytes of the JSON output. The tables for strings and floats test the append
 * functions alone; the later tests drive a Writer, which looks after commas, keys and open
 * containers. A Writer is used in order, from a Begin through keys and values to the matching End,
 * and Finish then returns either the text or an error and leaves the Writer ready for the next
 * document.
 */
#include "lib/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hv::json {
namespace {

// AppendString adds to what the buffer already holds, so each call starts with an empty one. The
// result includes the surrounding quotes.
std::string Quoted(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

struct StringCase {
  const char* name;
  // A std::string rather than a character pointer, so that a case can contain a NUL byte; its
  // length is then given explicitly, as in std::string("a\0b", 3).
  std::string input;
  std::string want;  // without the surrounding quotes
};

TEST(JsonString, EscapesLikeTheAgentsDecoderExpects) {
  const std::vector<StringCase> cases = {
      {"plain", "hello world", "hello world"},
      {"empty", "", ""},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"html characters", "<a href=\"x\">&</a>", "\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e"},
      {"line feed, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"other control characters", "\x01\x08\x0c\x1f", "\\u0001\\u0008\\u000c\\u001f"},
      {"nul byte", std::string("a\0b", 3), "a\\u0000b"},
      {"delete is not escaped", "\x7f", "\x7f"},
      {"slash is not escaped", "C:/x/y", "C:/x/y"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"neighbours of the separators stay", "\u2027\u202a", "\u2027\u202a"},
      {"valid multi-byte text", "caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"},
      {"a real replacement character stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"lone invalid byte", "a\xffz", "a\\ufffdz"},
      {"lone continuation byte", "\x80", "\\ufffd"},
      {"truncated two-byte sequence at the end", "a\xc3", "a\\ufffd"},
      {"truncated three-byte sequence", "\xe2\x82z", "\\ufffd\\ufffdz"},
      {"surrogate half", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"overlong encoding", "\xc0\x80", "\\ufffd\\ufffd"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"invalid then html", "\xfe<", "\\ufffd\\u003c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quoted(c.input), "\"" + c.want + "\"") << c.name;
  }
}

struct FloatCase {
  double value;
  const char* want;
};

// Plain digits are used from 1e-6 up to just below 1e21: 1e20 is written out in full and 1e21
// becomes "1e+21", while 0.000001 stays plain and the next power down becomes "1e-7". A positive
// exponent has its plus sign, a small one has no leading zero, and negative zero keeps its sign.
// The digits are the fewest that read back as the same double, hence sixteen of them for a third.
TEST(JsonFloat, ShortestTextWithExponentOnlyAtTheEnds) {
  const std::vector<FloatCase> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100"},
      {12345678.9, "12345678.9"},
      {123456789.0, "123456789"},
      {1e6, "1000000"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1.23456789e23, "1.23456789e+23"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e-8, "-2.5e-8"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {1.2345e-100, "1.2345e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    // AppendFloat appends, so a buffer shared between cases would carry the previous number along.
    std::string out;
    ASSERT_TRUE(AppendFloat(out, c.value)) << c.want;
    EXPECT_EQ(out, c.want);
  }
}

// The digits must be the fewest for a float, not for the double it widens to: 0.1f as a double
// would need 0.10000000149011612.
TEST(JsonFloat, Float32UsesFloatPrecision) {
  const std::vector<std::pair<float, const char*>> cases = {
      {0.1f, "0.1"},
      {1.1f, "1.1"},
      {16777216.0f, "16777216"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e+38"},
      {0.0f, "0"},
  };
  for (const auto& [value, want] : cases) {
    std::string out;
    ASSERT_TRUE(AppendFloat32(out, value)) << want;
    EXPECT_EQ(out, want);
  }
}

// JSON has no notation for these values. The append function answers false and adds nothing; the
// Writer keeps the error until Finish.
TEST(JsonFloat, NaNAndInfinitiesAreErrors) {
  const std::vector<std::pair<double, std::string>> cases = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [value, message] : cases) {
    std::string out;
    EXPECT_FALSE(AppendFloat(out, value));
    EXPECT_TRUE(out.empty());
    Writer w;
    w.BeginObject();
    w.FloatField("v", value);
    // Closing the object after the failure must not replace the first error with one of its own.
    w.EndObject();
    auto r = w.Finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), message);
  }
  std::string out;
  EXPECT_FALSE(AppendFloat32(out, std::numeric_limits<float>::infinity()));
}

TEST(JsonWriter, WritesCompactMembersInCallOrder) {
  Writer w;
  w.BeginObject();
  w.StringField("z", "last<");
  w.IntField("a", -42);
  // The largest 64-bit value, 2^64 - 1; passed through a signed type it would come out as -1.
  w.UintField("u", 18446744073709551615ull);
  w.FloatField("f", 2.5);
  w.BoolField("b", false);
  w.NullField("n");
  w.TimeField("t", Time());
  // The key takes the whole array as its value. Inside the array values follow each other without
  // keys, and the empty object and empty array check that a comma still comes after a nested
  // container.
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("x");
  w.EndArray();
  const std::vector<std::string> names{"a", "b&"};
  w.StringArrayField("names", names);
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  auto r = w.Finish();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r,
            "{\"z\":\"last\\u003c\",\"a\":-42,\"u\":18446744073709551615,\"f\":2.5,\"b\":false,\"n\":null,"
            "\"t\":\"0001-01-01T00:00:00Z\",\"list\":[1,{},[],\"x\"],\"names\":[\"a\",\"b\\u0026\"],"
            "\"empty\":{}}");
}

// The members come in groups with a zero value that must vanish and another value that must stay.
TEST(JsonWriter, OmitEmptyLeavesOutZeroValues) {
  Writer w;
  w.BeginObject();
  w.StringFieldOmitEmpty("s0", "");
  w.StringFieldOmitEmpty("s1", "x");
  w.IntFieldOmitEmpty("i0", 0);
  // A negative number is not empty: the test is for zero, not for being positive.
  w.IntFieldOmitEmpty("i1", -1);
  w.UintFieldOmitEmpty("u0", 0);
  w.UintFieldOmitEmpty("u1", 7);
  w.FloatFieldOmitEmpty("f0", 0.0);
  // Negative zero compares equal to zero and is left out, although AppendFloat would write it as
  // "-0".
  w.FloatFieldOmitEmpty("fneg0", -0.0);
  w.FloatFieldOmitEmpty("f1", 0.5);
  w.Float32FieldOmitEmpty("g0", 0.0f);
  w.Float32FieldOmitEmpty("g1", 0.25f);
  w.BoolFieldOmitEmpty("b0", false);
  w.BoolFieldOmitEmpty("b1", true);
  w.StringArrayFieldOmitEmpty("a0", std::vector<std::string>{});
  w.StringArrayFieldOmitEmpty("a1", std::vector<std::string>{"v"});
  w.EndObject();
  auto r = w.Finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "{\"s1\":\"x\",\"i1\":-1,\"u1\":7,\"f1\":0.5,\"g1\":0.25,\"b1\":true,\"a1\":[\"v\"]}");
}

// Commas depend on what was written, not on what was called: the skipped "a" must not put a comma
// before "b", nor the skipped "c" one after it.
TEST(JsonWriter, OmitEmptyFirstMemberKeepsCommasRight) {
  Writer w;
  w.BeginObject();
  w.StringFieldOmitEmpty("a", "");
  w.StringField("b", "1");
  w.StringFieldOmitEmpty("c", "");
  w.EndObject();
  EXPECT_EQ(*w.Finish(), "{\"b\":\"1\"}");
}

TEST(JsonWriter, TopLevelScalarsAndRawValues) {
  Writer w;
  w.String("a&b");
  EXPECT_EQ(*w.Finish(), "\"a\\u0026b\"");
  // The same Writer starts a second document here. Had Finish not reset it, this would count as a
  // second top-level value.
  w.BeginArray();
  // Raw text goes in as it stands, neither quoted nor escaped, but the Writer still puts the comma
  // after it.
  w.RawValue("{\"pre\":1}");
  w.Float32(1.5f);
  w.EndArray();
  EXPECT_EQ(*w.Finish(), "[{\"pre\":1},1.5]");
}

TEST(JsonWriter, MisuseIsReportedByFinish) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*write)(Writer&);
    const char* error;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Writer&) {}, "json: nothing written"},
      {"unclosed object", [](Writer& w) { w.BeginObject(); }, "json: unclosed object or array"},
      {"value without key",
       [](Writer& w) {
         w.BeginObject();
         // The first mistake is the one reported, even though the EndObject that follows is in its
         // proper place.
         w.Int(1);
         w.EndObject();
       },
       "json: object member value without a key"},
      {"key without value",
       [](Writer& w) {
         w.BeginObject();
         // A key still waiting for its value makes EndObject refuse, with the same text as an End
         // of the wrong kind.
         w.Key("k");
         w.EndObject();
       },
       "json: EndObject does not close an object"},
      {"key in array",
       [](Writer& w) {
         w.BeginArray();
         w.Key("k");
         w.EndArray();
       },
       "json: key outside an object or after another key"},
      {"mismatched end",
       [](Writer& w) {
         w.BeginArray();
         w.EndObject();
       },
       "json: EndObject does not close an object"},
      {"extra end", [](Writer& w) { w.EndArray(); }, "json: EndArray does not close an array"},
      {"two top-level values",
       [](Writer& w) {
         w.Int(1);
         w.Int(2);
       },
       "json: more than one top-level value"},
      {"year beyond 9999",
       [](Writer& w) { w.Time(Time::FromCivil({10000, 1, 1, 0, 0, 0, 0})); },
       "Time.MarshalJSON: year outside of range [0,9999]"},
  };
  for (const auto& c : cases) {
    Writer w;
    c.write(w);
    auto r = w.Finish();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
  }
}

// Finish clears the text and the error together. If either survived, the second object would fail
// or be appended to leftovers.
TEST(JsonWriter, FinishResetsForReuse) {
  Writer w;
  w.BeginObject();
  w.Int(1);  // error
  w.EndObject();
  EXPECT_FALSE(w.Finish().ok());
  EXPECT_TRUE(w.str().empty());
  EXPECT_TRUE(w.error().ok());
  w.BeginObject();
  w.IntField("k", 1);
  w.EndObject();
  EXPECT_EQ(*w.Finish(), "{\"k\":1}");
}

}  // namespace
}  // namespace hv::json
