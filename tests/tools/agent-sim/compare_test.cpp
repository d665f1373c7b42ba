#include "tools/agent-sim/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace hv::agentsim {
namespace {

using ::testing::HasSubstr;

TEST(FindFirstDifference, NamesTheFirstDifferingByteItsLineAndItsJsonPlace) {
  EXPECT_FALSE(FindFirstDifference(R"({"a":1})", R"({"a":1})"));
  EXPECT_FALSE(FindFirstDifference("", ""));

  struct Case {
    const char* left;
    const char* right;
    std::size_t offset, line, column;
    const char* path;
  } cases[] = {
      {R"({"guests":[{"id":"a"},{"id":"b"}]})", R"({"guests":[{"id":"a"},{"id":"c"}]})", 29, 1, 30, "guests[1].id"},
      // One is a prefix of the other: they differ where the shorter ends.
      {R"({"a":[1,2])", R"({"a":[1,2,3]})", 9, 1, 10, "a[1]"},
      {"", "x", 0, 1, 1, ""},
      {"one\ntwo\nthree", "one\ntwo\nthere", 10, 3, 3, ""},
      // A key in another order: the place is the key being written.
      {R"({"host":{"name":"x","cluster":1}})", R"({"host":{"cluster":1,"name":"x"}})", 10, 1, 11, "host"},
  };
  for (const auto& c : cases) {
    auto d = FindFirstDifference(c.left, c.right);
    ASSERT_TRUE(d) << c.left;
    EXPECT_EQ(d->offset, c.offset) << c.left;
    EXPECT_EQ(d->line, c.line) << c.left;
    EXPECT_EQ(d->column, c.column) << c.left;
    EXPECT_EQ(d->path, c.path) << c.left;
  }

  // The excerpts show both sides around the byte, cut with "...", every byte visible.
  const std::string left = std::string(100, 'a') + "X\x01\xff\n" + std::string(100, 'b');
  const std::string right = std::string(100, 'a') + "Y" + std::string(100, 'b');
  auto d = FindFirstDifference(left, right);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->offset, 100u);
  EXPECT_EQ(d->left.substr(0, 3 + 30 + 5), "..." + std::string(30, 'a') + "X\\x01");
  EXPECT_THAT(d->left, HasSubstr("X\\x01\\xFF\\n"));
  EXPECT_THAT(d->right, HasSubstr(std::string(30, 'a') + "Yb"));
  EXPECT_EQ(d->right.substr(d->right.size() - 3), "...");
  EXPECT_EQ(d->marker, 33u);
  EXPECT_EQ(d->left.substr(d->marker, 1), "X");
  EXPECT_EQ(d->right.substr(d->marker, 1), "Y");
  // Escaped bytes before the difference move the marker.
  auto escaped = FindFirstDifference("" "ab", "" "ac");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->left.substr(escaped->marker), "b");
  auto short_side = FindFirstDifference("abc", "abcdef");
  ASSERT_TRUE(short_side);
  EXPECT_EQ(short_side->left, "abc (ends here)");
  EXPECT_EQ(short_side->right, "abcdef");
}

TEST(JsonPathAt, FollowsKeysIndexesAndStrings) {
  // The path of the byte where the marker "@" stands.
  struct Case {
    const char* json;
    const char* path;
  } cases[] = {
      {R"({"a":@1})", "a"},
      {R"({"a":{"b":[0,1,{"c":"@"}]}})", "a.b[2].c"},
      {R"({"a":"x,]}[{\"q:","b":[[0],[@]]})", "b[1][0]"},
      {R"({"a":1,@"b":2})", ""},
      {R"([{"a":1},{"a":@2}])", "[1].a"},
      {R"(@{"a":1})", ""},
  };
  for (const auto& c : cases) {
    const std::string json = c.json;
    EXPECT_EQ(JsonPathAt(json, json.find('@')), c.path) << c.json;
  }
  EXPECT_EQ(JsonPathAt("not json at all", 5), "");
}

TEST(CompareBracketed, ToleratesOnlyWhatChangedBetweenTheTwoReferenceRuns) {
  using V = Bracketed::Verdict;
  struct Case {
    const char* name;
    const char* before;
    const char* other;
    const char* after;
    V verdict;
    const char* path;     // kDiffer, kInconclusive: the place named
    std::size_t changed;  // values reported as changed on the host
  } cases[] = {
      {"uptime ticking, other in between",
       R"({"guests":[{"id":"a","up":100},{"id":"b","up":7}]})", R"({"guests":[{"id":"a","up":101},{"id":"b","up":8}]})",
       R"({"guests":[{"id":"a","up":103},{"id":"b","up":9}]})", V::kAgree, "", 2},
      {"other equal to the later reference",
       R"({"t":"10:00","n":1})", R"({"t":"10:01","n":1})", R"({"t":"10:01","n":1})", V::kAgree, "", 1},
      {"rows in another order while the uptime ticks",
       R"({"guests":[{"id":"a","up":1},{"id":"b","up":1}]})", R"({"guests":[{"id":"b","up":2},{"id":"a","up":2}]})",
       R"({"guests":[{"id":"a","up":3},{"id":"b","up":3}]})", V::kDiffer, "guests[0].id", 0},
      {"a stable value differs",
       R"({"up":1,"mac":"00155D01"})", R"({"up":2,"mac":"00155D02"})", R"({"up":3,"mac":"00155D01"})", V::kDiffer, "mac", 1},
      {"a key missing where the references agree",
       R"({"up":1,"os":{"name":"w"}})", R"({"up":2,"os":{}})", R"({"up":3,"os":{"name":"w"}})", V::kDiffer, "os", 1},
      {"a number outside the references' range",
       R"({"up":10})", R"({"up":9})", R"({"up":12})", V::kInconclusive, "up", 1},
      {"a text that changed, the other holding a third value",
       R"({"state":"2"})", R"({"state":"9"})", R"({"state":"3"})", V::kInconclusive, "state", 1},
      {"a machine added between the reference runs",
       R"({"guests":[{"id":"a"}]})", R"({"guests":[{"id":"b"}]})", R"({"guests":[{"id":"a"},{"id":"c"}]})",
       V::kInconclusive, "guests", 1},
      {"not JSON", "<html>", "<html/>", "<xml>", V::kInconclusive, "", 0},
  };
  for (const auto& c : cases) {
    const Bracketed b = CompareBracketed(c.before, c.other, c.after, "perVM", "bulk");
    EXPECT_EQ(b.verdict, c.verdict) << c.name;
    EXPECT_EQ(b.path, c.path) << c.name;
    EXPECT_EQ(b.changed.size(), c.changed) << c.name;
    EXPECT_EQ(b.reason.empty(), c.verdict == V::kAgree) << c.name;
  }

  // The values are reported as the three answers hold them, and the reason names both sides.
  const Bracketed ticking = CompareBracketed(R"({"g":[{"up":100}]})", R"({"g":[{"up":101}]})", R"({"g":[{"up":103}]})");
  ASSERT_EQ(ticking.changed.size(), 1u);
  EXPECT_EQ(ticking.changed[0].path, "g[0].up");
  EXPECT_EQ(ticking.changed[0].before, "100");
  EXPECT_EQ(ticking.changed[0].other, "101");
  EXPECT_EQ(ticking.changed[0].after, "103");
  const Bracketed swapped = CompareBracketed(R"({"up":1,"mac":"A"})", R"({"up":2,"mac":"B"})", R"({"up":3,"mac":"A"})",
                                             "perVM", "bulk");
  EXPECT_EQ(swapped.reason, R"(perVM "A", bulk "B")");
}

}  // namespace
}  // namespace hv::agentsim
