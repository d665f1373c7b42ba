/*
 * Tests the simulator's WQL engine and the query client built on it. Most tests parse a small JSON
 * host, run tables of queries through RunWql and compare the names of the rows, in order, with
 * expected ones; failures are compared by kind, code and text. Conditions that the row index can
 * narrow are run a second time in a form it cannot narrow, and both results must agree. The client
 * tests replace the sleep function, so latency, delays and deadlines are checked without real
 * waiting, and a hanging query runs on a second thread until it is released.
 */
#include "sim/wql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/host/sim_test_util.h"

namespace hv::sim {
namespace {

using ::testing::ElementsAreArray;
using testing::LoadFixture;
using testing::Prop;
using wmi::FailureKind;
using wmi::Value;

// A row whose Name is absent or not a string contributes an empty text, so it shows up as a
// mismatch instead of being skipped.
std::vector<std::string> Names(const std::vector<wmi::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(testing::Text(r, "Name"));
  return out;
}

// The expected names are in result order, since they are compared with ElementsAreArray, which is
// sensitive to order.
struct SelectCase {
  const char* wql;
  std::vector<std::string> names;
};

// Runs one table of queries over the four Item rows of the fixture, grouped by comparison, LIKE,
// literals, logic and nulls. The queries are C++ literals, so a WQL back-slash escape appears here
// as four back-slashes: two reach the parser, which makes one of them.
TEST(WqlTest, SelectsRowsAsWmiDoes) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  // The rows in stored order. The cases rely on their differences: alpha has the Count 3 and the
  // largest unsigned 64-bit Big, gamma_1 has the Count -1 and no Flag, and Delta[x] has a bracket
  // in its name and a Count that is neither above nor below 0.
  const std::vector<std::string> all = {"alpha", "Beta", "gamma_1", "Delta[x]"};
  const SelectCase cases[] = {
      {"SELECT * FROM Item", all},
      {"SELECT Name FROM Empty", {}},
      {"sElEcT nAmE fRoM iTeM wHeRe NaMe = 'ALPHA'", {"alpha"}},
      {"SELECT Name FROM Item WHERE Name <> 'alpha'", {"Beta", "gamma_1", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Name != 'ALPHA'", {"Beta", "gamma_1", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Name='beta'", {"Beta"}},
      // Numbers and numeric texts meet as numbers.
      {"SELECT Name FROM Item WHERE Count = '3'", {"alpha"}},
      {"SELECT Name FROM Item WHERE Count = 3", {"alpha"}},
      {"SELECT Name FROM Item WHERE Count > 0", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE Count < 0", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Count >= 3 AND Count <= 10", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE Big = 42", {"Beta"}},
      {"SELECT Name FROM Item WHERE Big = 18446744073709551615", {"alpha"}},
      {"SELECT Name FROM Item WHERE Big > 10", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE Ratio = 1.5", {"Beta"}},
      {"SELECT Name FROM Item WHERE Name = 3", {}},
      {"SELECT Name FROM Item WHERE Flag = TRUE", {"alpha", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Flag = 'false'", {"Beta"}},
      // LIKE.
      {"SELECT Name FROM Item WHERE Name LIKE 'a%'", {"alpha"}},
      {"SELECT Name FROM Item WHERE Name LIKE '%A%'", all},
      {"SELECT Name FROM Item WHERE Name LIKE '_eta'", {"Beta"}},
      {"SELECT Name FROM Item WHERE Name LIKE 'gamma[_]1'", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Name LIKE 'gamma_1'", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Name LIKE '[a-c]%'", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE Name LIKE '[^a-c]%'", {"gamma_1", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Name LIKE '[gd]%'", {"gamma_1", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Name LIKE '%[[]x]'", {"Delta[x]"}},
      {"SELECT Name FROM Item WHERE Note LIKE '%[%]%'", {"alpha"}},
      {"SELECT Name FROM Item WHERE Note LIKE '%_score'", {"Beta"}},
      {"SELECT Name FROM Item WHERE Tags LIKE '%'", {}},
      // Literals: back-slash escapes, both quotes.
      {"SELECT Name FROM Item WHERE Note = 'back\\\\slash'", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Note LIKE '%k\\\\s%'", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Note = \"it's\"", {"Delta[x]"}},
      {"SELECT Name FROM Item WHERE Note = 'it\\'s'", {"Delta[x]"}},
      // Logic and precedence (AND binds tighter than OR).
      {"SELECT Name FROM Item WHERE Count > 0 AND NOT Name = 'beta'", {"alpha"}},
      {"SELECT Name FROM Item WHERE (Name = 'alpha' OR Name = 'beta') AND Flag = FALSE", {"Beta"}},
      {"SELECT Name FROM Item WHERE Name = 'alpha' OR Name = 'beta' AND Flag = FALSE", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE NOT (Count > 0 OR Count < 0)", {"Delta[x]"}},
      {"SELECT Name FROM Item WHERE NOT NOT Name = 'alpha'", {"alpha"}},
      {"SELECT Name FROM Item WHERE NOT Name LIKE '%a%'", {}},
      // Nulls: unknown comparisons select nothing, not even under NOT.
      {"SELECT Name FROM Item WHERE Flag IS NULL", {"gamma_1"}},
      {"SELECT Name FROM Item WHERE Ratio IS NOT NULL", {"alpha", "Beta"}},
      {"SELECT Name FROM Item WHERE NOT Flag = TRUE", {"Beta"}},
      {"SELECT Name FROM Item WHERE Flag = TRUE OR Count = -1", {"alpha", "gamma_1", "Delta[x]"}},
      {"SELECT Name FROM Item WHERE Tags = 'a'", {}},
      {"SELECT Name FROM Item WHERE 'alpha' = Name", {"alpha"}},
  };
  // Two groups are easy to misread. Without brackets, Name = 'alpha' OR Name = 'beta' AND Flag =
  // FALSE keeps alpha, because the AND applies to beta alone; with brackets alpha drops out, its
  // Flag being true. For gamma_1 the Flag is null, so Flag = TRUE is unknown and stays unknown
  // under NOT, which leaves Beta alone; yet unknown OR true is true, so Count = -1 still selects
  // gamma_1. An array such as Tags matches neither = nor LIKE '%'.
  for (const auto& c : cases) {
    auto rows = RunWql(*host, "root\\test", c.wql);
    ASSERT_TRUE(rows.ok()) << c.wql << ": " << rows.error().Text();
    EXPECT_THAT(Names(*rows), ElementsAreArray(c.names)) << c.wql;
  }
}

// Conditions the row index narrows (equalities with strings, LIKE with plain runs, AND,
// OR) select exactly what a full evaluation selects: values that hold the text at the
// start, the end, in the middle or as a whole, in any case; numbers and truth values equal
// to texts; nulls, arrays and empty texts.
TEST(WqlTest, IndexedConditionsSelectWhatAFullEvaluationSelects) {
  // The rows mix forms on purpose: Num is 42 as a number, as a decimal and as two different texts,
  // then a truth value, a null and a word; Id is a text in several cases, an empty text, a null
  // and an array. An index that treated them as plain texts would lose or add rows.
  auto host = Host::Parse(R"({"wmi": {"root\\t": {"R": {
      "properties": ["Name", "Id", "Num"],
      "instances": [
        {"Name": "r1", "Id": "Microsoft:ABC-1\\X", "Num": 42},
        {"Name": "r2", "Id": "microsoft:abc-1\\y", "Num": "42"},
        {"Name": "r3", "Id": "ABC-1", "Num": 42.0},
        {"Name": "r4", "Id": "", "Num": "42.0"},
        {"Name": "r5", "Id": "xabc-12", "Num": true},
        {"Name": "r6", "Id": null, "Num": null},
        {"Name": "r7", "Id": ["abc-1"], "Num": "seven"},
        {"Name": "r8", "Id": "abc-1", "Num": 7},
        {"Name": "r9", "Id": "ab", "Num": "1"}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  // Against '42', r1 and r3 match as numbers, r2 as the same text and r5 as a truth value, but r4
  // does not: "42.0" and '42' are both texts and are compared as such. Against '42.0' it is r2
  // that drops out. In '%c-1\\\\_' the parser receives two back-slashes and makes one, so the
  // pattern asks for c-1, a back-slash and exactly one more character, which r1 and r2 have.
  const SelectCase cases[] = {
      {"SELECT Name FROM R WHERE Id = 'abc-1'", {"r3", "r8"}},
      {"SELECT Name FROM R WHERE Id = ''", {"r4"}},
      {"SELECT Name FROM R WHERE Id = 'ab'", {"r9"}},
      {"SELECT Name FROM R WHERE Id LIKE '%ABC-1%'", {"r1", "r2", "r3", "r5", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE 'abc-1%'", {"r3", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE '%abc-1'", {"r3", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE 'abc-1'", {"r3", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE '%abc_1%'", {"r1", "r2", "r3", "r5", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE '%[x]abc-1%'", {"r5"}},
      {"SELECT Name FROM R WHERE Id LIKE '%c-1\\\\_'", {"r1", "r2"}},
      {"SELECT Name FROM R WHERE Id LIKE 'microsoft:%\\\\x'", {"r1"}},
      {"SELECT Name FROM R WHERE Id LIKE '%'", {"r1", "r2", "r3", "r4", "r5", "r8", "r9"}},
      // A truth value meets a text that reads as a number as a truth value (non-zero: true).
      {"SELECT Name FROM R WHERE Num = '42'", {"r1", "r2", "r3", "r5"}},
      {"SELECT Name FROM R WHERE Num = '42.0'", {"r1", "r3", "r4", "r5"}},
      {"SELECT Name FROM R WHERE Num = 'true'", {"r5"}},
      {"SELECT Name FROM R WHERE Id = 'abc-1' OR Num = '42'", {"r1", "r2", "r3", "r5", "r8"}},
      {"SELECT Name FROM R WHERE Id LIKE '%abc-1%' AND Num = '42'", {"r1", "r2", "r3", "r5"}},
      {"SELECT Name FROM R WHERE Name = 'r2' AND Id LIKE '%abc%'", {"r2"}},
      {"SELECT Name FROM R WHERE Id = 'nothing' OR Name LIKE 'r9'", {"r9"}},
  };
  // Both checks are needed. The names fix the right answer, and the comparison with the unindexed
  // form covers the kinds and values of all columns, so a fault shared by both ways of evaluating
  // still fails on the names.
  for (const auto& c : cases) {
    auto rows = RunWql(*host.value(), "root\\t", c.wql);
    auto scanned = RunWql(*host.value(), "root\\t", testing::WithoutIndex(c.wql));
    ASSERT_TRUE(rows.ok() && scanned.ok()) << c.wql;
    EXPECT_THAT(Names(*rows), ElementsAreArray(c.names)) << c.wql;
    EXPECT_EQ(testing::RowsText(*rows), testing::RowsText(*scanned)) << c.wql;
  }
}

// Rows that mostly share a value (as a real host's device rows share "Hard Disk Image"),
// with values that are prefixes, extensions and case variants of one another: the index
// still selects what a full evaluation selects, for whole values, prefixes, suffixes and
// runs inside values.
TEST(WqlTest, IndexedConditionsOnSharedValuesSelectWhatAFullEvaluationSelects) {
  // Nine entries, three of them identical, so that one value is shared by about a third of the
  // rows while its near relatives differ by case, a missing end, an added end or an added start.
  const char* values[] = {"Hard Disk Image", "hard disk image", "Hard Disk", "Hard Disk Image 2", "Disk Image",
                          "Processor",       "Hard Disk Image", "Hard Disk Image", "x Hard Disk Image"};
  std::string instances;
  for (int i = 0; i < 300; ++i) {
    if (!instances.empty()) instances += ",";
    // 7 and 9 have no common factor, so the index runs through all nine values (0, 7, 5, 3, 1, 8,
    // 6, 4, 2) before it repeats. Over 300 rows each value occurs 33 or 34 times, and equal values
    // do not lie next to each other.
    instances += "{\"Name\": \"r" + std::to_string(i) + "\", \"E\": \"" + values[(i * 7) % 9] + "\"}";
  }
  auto host = Host::Parse(R"({"wmi": {"root\\t": {"R": {"properties": ["Name", "E"], "instances": [)" + instances +
                          "]}}}}");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  // Covers whole values, prefixes, suffixes and inner runs. The last query asks for a value that
  // no row has, though it extends one that many rows have.
  const char* queries[] = {
      "SELECT Name FROM R WHERE E = 'Hard Disk Image'",     "SELECT Name FROM R WHERE E = 'hard disk'",
      "SELECT Name FROM R WHERE E LIKE 'Hard Disk%'",        "SELECT Name FROM R WHERE E LIKE '%Disk Image'",
      "SELECT Name FROM R WHERE E LIKE '%disk image%'",      "SELECT Name FROM R WHERE E LIKE '%Image 2%'",
      "SELECT Name FROM R WHERE E LIKE 'Disk Image'",        "SELECT Name FROM R WHERE E = 'Processor'",
      "SELECT Name FROM R WHERE E LIKE '%r'",                "SELECT Name FROM R WHERE E = 'Hard Disk Image 3'",
  };
  for (const char* wql : queries) {
    auto rows = RunWql(*host.value(), "root\\t", wql);
    auto scanned = RunWql(*host.value(), "root\\t", testing::WithoutIndex(wql));
    ASSERT_TRUE(rows.ok() && scanned.ok()) << wql;
    // Two empty results would agree without proving anything, so an empty scan is a failure for
    // each query except the one for "Image 3", which has to find nothing.
    EXPECT_FALSE(scanned->empty() && std::string_view(wql).find("Image 3") == std::string_view::npos) << wql;
    EXPECT_EQ(testing::RowsText(*rows), testing::RowsText(*scanned)) << wql;
  }
}

// The same query is run on the original first, which lets that host build whatever index it uses.
// If the copy then answered from that index, it would find no rows although its states have
// changed.
TEST(WqlTest, ACopyWithOtherStatesAnswersFromItsOwnRowsNotFromTheOriginalsIndex) {
  auto host = Host::Parse(R"({"wmi": {"root\\virtualization\\v2": {"Msvm_ComputerSystem": {
      "properties": ["Name", "EnabledState"], "instances": [{"Name": "A"}, {"Name": "B", "EnabledState": 2}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  const std::string wql = "SELECT Name FROM Msvm_ComputerSystem WHERE EnabledState = '3'";
  auto before = RunWql(*host.value(), "root\\virtualization\\v2", wql);
  ASSERT_TRUE(before.ok());
  // A has no EnabledState and B has 2, so nothing equals 3 yet.
  EXPECT_TRUE(before->empty());
  // Sets one state that was missing and one that had another value. The condition compares the
  // text '3' with these numbers, so both must be found as numeric matches.
  auto copy = host.value()->WithEnabledStates({{"A", 3}, {"B", 3}});
  auto after = RunWql(*copy, "root\\virtualization\\v2", wql);
  ASSERT_TRUE(after.ok());
  EXPECT_THAT(Names(*after), ElementsAreArray({"A", "B"}));
}

TEST(WqlTest, NamespacesMatchWithEitherSeparatorAndAnyCase) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  // Four spellings of one namespace; each must find the single row, so neither the separator nor
  // the case takes part in the match.
  for (const char* ns : {"root\\test", "root/test", "ROOT\\Test", "Root/TEST"}) {
    auto rows = RunWql(*host, ns, "SELECT Name FROM Item WHERE Name = 'alpha'");
    ASSERT_TRUE(rows.ok()) << ns;
    EXPECT_EQ(rows->size(), 1u) << ns;
  }
  // The machine's default namespace is root\cimv2, written "root/CIMV2" in the fixture.
  for (const char* ns : {"", "root\\cimv2", "root/CIMV2"}) {
    auto rows = RunWql(*host, ns, "SELECT * FROM Win32_Process");
    ASSERT_TRUE(rows.ok()) << ns << ": " << rows.error().Text();
    EXPECT_THAT(Names(*rows), ElementsAreArray({"a.exe"})) << ns;
  }
}

// A row keeps the full column list of its class whatever the query selects. Code that addresses
// columns by position can therefore use the same positions for any SELECT list.
TEST(WqlTest, RowsCarryEverySchemaPropertyWithTheUnselectedOnesNull) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  // The selected names are written in another case than the schema's, and still find their
  // columns.
  auto rows = RunWql(*host, "root\\test", "SELECT name, COUNT FROM Item WHERE Name = 'alpha'");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const wmi::Row& first = (*rows)[0];
  const std::vector<std::string>& names = first.columns()->names();
  ASSERT_EQ(names.size(), 7u);
  const char* order[] = {"Name", "Count", "Big", "Flag", "Tags", "Ratio", "Note"};
  // The names come in the schema's order and spelling, not in those of the SELECT list.
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(names[i], order[i]);
  EXPECT_EQ(first.At(0).kind, Value::Kind::kString);
  EXPECT_EQ(first.At(1).kind, Value::Kind::kInt);
  EXPECT_EQ(first.At(1).integer, 3);
  for (std::uint32_t i = 2; i < 7; ++i) EXPECT_EQ(first.At(i).kind, Value::Kind::kNull) << order[i];
  // Two values are stored for seven columns, yet At still answers for positions 2 to 6, with a
  // null.
  EXPECT_EQ(first.values().size(), 2u);  // the unselected properties cost nothing

  rows = RunWql(*host, "root\\test", "SELECT * FROM Item WHERE Name = 'alpha'");
  ASSERT_TRUE(rows.ok());
  const auto& row = (*rows)[0];
  // This value is 2 to the power of 64 minus 1, which no signed 64-bit integer can hold; it
  // arrives as decimal text, so no digit is lost. The lookup by "big" also shows that Prop ignores
  // case.
  EXPECT_EQ(Prop(row, "big")->text, "18446744073709551615");
  EXPECT_EQ(Prop(row, "Flag")->kind, Value::Kind::kBool);
  EXPECT_TRUE(Prop(row, "Flag")->boolean);
  EXPECT_THAT(Prop(row, "Tags")->texts, ElementsAreArray({"a", "b"}));
  EXPECT_DOUBLE_EQ(Prop(row, "Ratio")->real, 0.5);

  rows = RunWql(*host, "root\\test", "SELECT * FROM Item WHERE Name = 'gamma_1'");
  ASSERT_TRUE(rows.ok());
  // The instance has no Flag at all, and even SELECT * reports it as a null value in its column,
  // so Prop returns a value here and not a null pointer.
  EXPECT_EQ(Prop((*rows)[0], "Flag")->kind, Value::Kind::kNull);  // left out by the instance
}

// The kind comes from the error's WMI detail and the code from the error itself, so a case states
// both.
struct FailureCase {
  const char* ns;
  const char* wql;
  FailureKind kind;
  OsCode code;
};

// The order of the checks decides which failure a query with several faults reports. The namespace
// comes first: "garbage" in root\nope gives kInvalidNamespace. Syntax comes before the class:
// SELECT * FROM Nope WHERE gives kInvalidQuery, although Nope does not exist either.
TEST(WqlTest, FailuresCarryWmiKindsInWmiOrder) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  // Some rows test more than they seem to. "root" alone is no namespace, although others lie below
  // it. Win32_Process exists in root\cimv2 but not in root\test, so a class is not searched for
  // elsewhere. An unknown property on the right of an OR is refused too, so property names are
  // checked apart from the evaluation of rows.
  const FailureCase cases[] = {
      {"root\\nope", "SELECT * FROM Item", FailureKind::kInvalidNamespace, kWbemInvalidNamespace},
      {"root\\nope", "garbage", FailureKind::kInvalidNamespace, kWbemInvalidNamespace},
      {"root", "SELECT * FROM Item", FailureKind::kInvalidNamespace, kWbemInvalidNamespace},
      {"root\\test", "SELECT * FROM Nope", FailureKind::kInvalidClass, kWbemInvalidClass},
      {"root\\test", "SELECT * FROM Win32_Process", FailureKind::kInvalidClass, kWbemInvalidClass},
      {"root\\test", "SELECT Nope FROM Item", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT Name, Nope FROM Item", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Nope = 1", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'a' OR Nope LIKE 'x'", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Nope WHERE", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT FROM Item", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * Item", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT Name, FROM Item", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'x", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'x\\", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE (Name = 'x'", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'x')", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name LIKE 3", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE 1 = 1", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name =", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'a' AND", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name == 'a'", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name = 'a'; DROP", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item extra", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE ElementName=", FailureKind::kInvalidQuery, kWbemInvalidQuery},
      {"root\\test", "SELECT * FROM Item WHERE Name IS 'a'", FailureKind::kInvalidQuery, kWbemInvalidQuery},
  };
  for (const auto& c : cases) {
    auto rows = RunWql(*host, c.ns, c.wql);
    ASSERT_FALSE(rows.ok()) << c.wql;
    // The typed detail must be present before its kind is read; a plain error without it stops the
    // test here instead of dereferencing null.
    const auto* detail = rows.error().As<wmi::WmiError>();
    ASSERT_NE(detail, nullptr) << c.wql;
    EXPECT_EQ(detail->kind(), c.kind) << c.wql << ": " << rows.error().Text();
    EXPECT_EQ(rows.error().code(), c.code) << c.wql;
    EXPECT_FALSE(rows.error().Text().empty());
  }
}

// The text has to repeat the namespace, class or property that the query asked for, so that
// someone reading a log can tell which of them was missing.
TEST(WqlTest, ErrorTextsNameWhatIsMissing) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  EXPECT_THAT(RunWql(*host, "root\\nope", "SELECT * FROM Item").error().Text(), ::testing::HasSubstr("root\\nope"));
  EXPECT_THAT(RunWql(*host, "root\\test", "SELECT * FROM Msvm_Nope").error().Text(), ::testing::HasSubstr("Msvm_Nope"));
  EXPECT_THAT(RunWql(*host, "root\\test", "SELECT Bogus FROM Item").error().Text(), ::testing::HasSubstr("Bogus"));
}

// The parser must give up at some depth; recursing through 100000 levels could exhaust the stack
// and end the process.
TEST(WqlTest, DeepNestingIsASyntaxErrorNotACrash) {
  std::string deep = "SELECT * FROM Item WHERE ";
  for (int i = 0; i < 100000; ++i) deep += "(";
  EXPECT_FALSE(CheckWqlSyntax(deep).ok());
  // Unlike the open brackets above, which are also unfinished, this query is well formed apart
  // from its depth, so its refusal can only come from a nesting limit.
  std::string nots = "SELECT * FROM Item WHERE ";
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  nots += "Name = 'a'";
  EXPECT_FALSE(CheckWqlSyntax(nots).ok());
  // Four levels must still parse, so the limit may not be set so low that ordinary bracketed
  // conditions fail.
  EXPECT_TRUE(CheckWqlSyntax("SELECT * FROM Item WHERE ((((Name = 'a'))))").ok());
}

struct LikeCase {
  const char* text;
  const char* pattern;
  bool match;
};

// Calls the matcher directly, so patterns arrive without WQL escaping and a single back-slash
// stands for itself.
TEST(WqlTest, LikePatterns) {
  // The less obvious rows: "_" needs exactly one character, so it does not match an empty text.
  // "abcbc" LIKE "%bc" has to go on after the first bc, which leaves text over, and take the
  // second. A "-" at the edge of a set and a "]" right after "[" are ordinary members, and a "["
  // without its end is plain text. [z-a] covers the same letters as [a-z]. Sets ignore case too,
  // so [^x] rejects X.
  const LikeCase cases[] = {
      {"abc", "abc", true},      {"ABC", "abc", true},      {"abc", "ab", false},       {"abc", "%", true},
      {"", "%", true},           {"", "_", false},          {"", "", true},             {"a", "", false},
      {"abc", "a_c", true},      {"ac", "a_c", false},      {"abc", "%c", true},        {"abc", "%b", false},
      {"abcbc", "%bc", true},    {"axbyc", "a%b%c", true},  {"aXb", "a[^x]b", false},   {"ayb", "a[^x]b", true},
      {"x-y", "x[-]y", true},    {"a-b", "a[a-]b", true},   {"a]", "a]", true},         {"[", "[", true},
      {"a[b", "a[b", true},      {"q", "[a-z]", true},      {"Q", "[a-z]", true},       {"5", "[a-z]", false},
      {"5", "[0-9]", true},      {"m", "[z-a]", true},      {"]", "[]]", true},         {"%", "[%]", true},
      {"x", "[%]", false},       {"_", "[_]", true},        {"x", "[_]", false},
      {"Microsoft:GuestNetwork\\VM\\AD", "%vm\\ad%", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WqlLike(c.text, c.pattern), c.match) << c.text << " LIKE " << c.pattern;
  // Many wildcards against a long text that does not match end quickly (no exponential search).
  EXPECT_FALSE(WqlLike(std::string(20000, 'a'), "%a%a%a%a%a%a%a%a%b"));
}

// The client calculates the instant at which an answer may be given and passes it to the sleep
// function, which this test replaces.
TEST(WqlTest, ClientWaitsUntilTheHostsQueryLatencyHasPassedSinceTheQueryCameIn) {
  using std::chrono::steady_clock;
  // No "queryLatencyMs" is given here, so this host must answer without any call to the sleep
  // function.
  auto fast = Host::Parse(R"({"wmi": {"root\\x": {"C": {"properties": ["A"], "instances": [{"A": 1}]}}}})");
  // The class has no "instances" either; a query on it succeeds and gives no rows.
  auto slow = Host::Parse(R"({"queryLatencyMs": 25, "wmi": {"root\\x": {"C": {"properties": ["A"]}}}})");
  ASSERT_TRUE(fast.ok() && slow.ok());
  std::vector<steady_clock::time_point> deadlines;
  // Records the instant and returns at once, so the test can look at the deadlines without
  // spending the 25 ms.
  auto sleep = [&](steady_clock::time_point deadline) { deadlines.push_back(deadline); };
  SimQueryClient fast_client(fast.value(), sleep);
  SimQueryClient slow_client(slow.value(), sleep);
  auto rows = fast_client.Query("root/x", "SELECT A FROM C");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_TRUE(deadlines.empty());
  // The deadline is set when the query comes in, so the evaluation counts towards it; a
  // failing query takes its latency too.
  const auto before = steady_clock::now();
  ASSERT_TRUE(slow_client.Query("root\\x", "SELECT A FROM C").ok());
  ASSERT_FALSE(slow_client.Query("root\\x", "SELECT A FROM Nope").ok());
  const auto after = steady_clock::now();
  // One deadline for the query that succeeds and one for the query that fails.
  ASSERT_EQ(deadlines.size(), 2u);
  for (auto deadline : deadlines) {
    // Both queries came in between before and after, so each deadline must lie between those two
    // instants moved on by 25 ms. No exact value can be expected, as the arrival time itself is
    // not visible here.
    EXPECT_GE(deadline, before + std::chrono::milliseconds(25));
    EXPECT_LE(deadline, after + std::chrono::milliseconds(25));
  }
  EXPECT_LE(deadlines[0], deadlines[1]);
}

// A class can be slow, hang or fail; the client gives up at the deadline the session set.
TEST(WqlTest, AClassCanBeSlowHangOrFail) {
  using std::chrono::steady_clock;
  // One class for each behaviour and a plain one beside them, all in a single namespace, to show
  // that a fault stays with its own class.
  auto host = Host::Parse(R"({"wmi": {"root\\x": {
      "Slow": {"properties": ["A"], "instances": [{"A": 1}], "delayMs": 40},
      "Stuck": {"properties": ["A"], "hang": true},
      "Broken": {"properties": ["A"], "fail": "Generic failure"},
      "Fine": {"properties": ["A"], "instances": [{"A": 2}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  std::vector<steady_clock::time_point> slept;
  // The recorded instants stand in for waiting: their number shows whether the client waited, and
  // the last one shows until when.
  SimQueryClient client(host.value(), [&](steady_clock::time_point t) { slept.push_back(t); });

  // Slow within the deadline: rows after the class's delay.
  const auto before = steady_clock::now();
  // Takes the deadline both as an instant and as a length of time; the length is what the time-out
  // message quotes further down.
  client.SetQueryDeadline(before + std::chrono::seconds(10), std::chrono::seconds(10));
  auto slow = client.Query("root\\x", "SELECT A FROM Slow");
  ASSERT_TRUE(slow.ok()) << slow.error().Text();
  ASSERT_EQ(slept.size(), 1u);
  // Only a lower bound is checked, because the query arrives a little after before was taken.
  EXPECT_GE(slept[0], before + std::chrono::milliseconds(40));
  // Slower than the deadline: the client stops waiting at the deadline with a time-out.
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(10);
  // 10 ms allowed against a delay of 40 ms, so the query cannot finish in time.
  client.SetQueryDeadline(deadline, std::chrono::milliseconds(10));
  auto late = client.Query("root\\x", "SELECT A FROM Slow");
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(wmi::IsFailure(late.error(), FailureKind::kTimedOut));
  EXPECT_EQ(late.error().Text(), "WMI query in namespace root\\x did not finish within 10ms: SELECT A FROM Slow");
  // The client must wait up to the deadline and no further, not for the class's 40 ms.
  EXPECT_EQ(slept.back(), deadline);
  // A failing provider: WBEM_E_FAILED with the fixture's text; other classes unaffected.
  auto broken = client.Query("root\\x", "SELECT A FROM Broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text(), "Generic failure");
  EXPECT_EQ(broken.error().code(), kWbemFailed);
  EXPECT_TRUE(client.Query("root\\x", "SELECT A FROM Fine").ok());
  // A bad query of a hanging class fails as it would anyway; a good one blocks until released.
  EXPECT_TRUE(wmi::IsFailure(client.Query("root\\x", "SELECT B FROM Stuck").error(), FailureKind::kInvalidQuery));
  // Runs on its own thread, because the call does not return before ReleaseHungQueries. The client
  // is captured by reference, and this thread leaves it alone from here on.
  auto stuck = std::async(std::launch::async, [&] { return client.Query("root\\x", "SELECT A FROM Stuck"); });
  // Waits up to 500 times 5 ms, 2.5 seconds in all, for the other thread to be counted as hanging.
  // Without this the checks below could run before the query has even started.
  for (int i = 0; i < 500 && HungQueries() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(HungQueries(), 1);
  // Still unfinished after another 100 ms: the query is blocked and not merely slow to start.
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // This has to be reached in any case, as get would otherwise block, and so would the destructor
  // of a future made by std::async. That is why the two checks above are EXPECT and not ASSERT,
  // which would leave the function early.
  ReleaseHungQueries();
  // A released query ends with a failure; it does not go on to return rows.
  EXPECT_FALSE(stuck.get().ok());
  // The count goes back to 0, so a later test that waits for a hanging query does not start from
  // this one.
  EXPECT_EQ(HungQueries(), 0);

  // Pairs of a fixture and a part of the message it must cause: a negative delay, a number in
  // place of a truth value, and an empty failure text. The host is refused when it is parsed,
  // before any query is run.
  const char* bad[][2] = {{R"({"wmi": {"r": {"C": {"properties": [], "delayMs": -1}}}})", "delayMs"},
                          {R"({"wmi": {"r": {"C": {"properties": [], "hang": 1}}}})", "hang: must be true or false"},
                          {R"({"wmi": {"r": {"C": {"properties": [], "fail": ""}}}})", "fail: must be a non-empty text"}};
  for (const auto& b : bad) {
    auto parsed = Host::Parse(b[0]);
    ASSERT_FALSE(parsed.ok()) << b[0];
    EXPECT_THAT(parsed.error().Text(), ::testing::HasSubstr(b[1]));
  }
}

// "filteredOrder": "reversed" turns round the rows of the class's queries with a WHERE clause,
// whichever way the condition is evaluated (an indexed equality, a full scan); queries without
// one, and other classes, keep the class's order.
TEST(WqlTest, AClassCanReturnTheRowsOfFilteredQueriesReversed) {
  // Turned has two rows of kind k with a j between them, so a filtered result can show its
  // direction. Kept names the order "stored" outright, to show that this value is accepted and
  // changes nothing.
  auto host = Host::Parse(R"({"wmi": {"root\\x": {
      "Turned": {"properties": ["Name", "Kind"], "filteredOrder": "reversed", "instances": [
          {"Name": "a", "Kind": "k"}, {"Name": "b", "Kind": "j"}, {"Name": "c", "Kind": "k"}]},
      "Kept": {"properties": ["Name"], "filteredOrder": "stored", "instances": [{"Name": "a"}, {"Name": "b"}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  // For Kind = 'k' the stored order gives a, c and the answer must be c, a. The next cases reach
  // the same pair through an OR and a NOT, and LIKE '%' turns round all three rows, so it is the
  // presence of a WHERE clause that matters and not whether it removes anything.
  const SelectCase cases[] = {
      {"SELECT Name FROM Turned", {"a", "b", "c"}},
      {"SELECT Name FROM Turned WHERE Kind = 'k'", {"c", "a"}},
      {"SELECT Name FROM Turned WHERE Name = 'a' OR Name = 'c'", {"c", "a"}},
      {"SELECT Name FROM Turned WHERE NOT Name = 'b'", {"c", "a"}},
      {"SELECT Name FROM Turned WHERE Name LIKE '%'", {"c", "b", "a"}},
      {"SELECT Name FROM Kept WHERE Name LIKE '%'", {"a", "b"}},
  };
  for (const auto& c : cases) {
    // The first star takes the shared pointer out of the parse result, the second takes the host
    // out of the pointer.
    auto rows = RunWql(**host, "root\\x", c.wql);
    ASSERT_TRUE(rows.ok()) << c.wql << ": " << rows.error().Text();
    EXPECT_THAT(Names(*rows), ElementsAreArray(c.names)) << c.wql;
  }

  // An unknown word and a value of the wrong type must lead to the same message, which names both
  // accepted words.
  for (const char* bad : {R"({"wmi": {"r": {"C": {"properties": [], "filteredOrder": "backwards"}}}})",
                          R"({"wmi": {"r": {"C": {"properties": [], "filteredOrder": true}}}})"}) {
    auto parsed = Host::Parse(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_THAT(parsed.error().Text(), ::testing::HasSubstr("filteredOrder: must be \"stored\" or \"reversed\""));
  }
}

// As the COM client meets them: a refused query fails before any row is read; a provider's
// failure and a slow provider past the deadline fail while the rows are read.
TEST(WqlTest, ProviderFailuresComeWhileReadingRefusalsBefore) {
  // In OneBad the "failOn" pattern b% matches the name of its single row, so it is reading that
  // row that fails. The 60000 ms delay of Slow lies far beyond the 100 ms that the loop allows.
  auto host = Host::Parse(R"({"wmi": {"root\\t": {
      "Good": {"properties": ["Name"], "instances": [{"Name": "a"}]},
      "Broken": {"properties": ["Name"], "instances": [{"Name": "a"}], "fail": "provider load failure"},
      "OneBad": {"properties": ["Name"], "instances": [{"Name": "bad"}], "failOn": {"Name": ["b%"]}},
      "Slow": {"properties": ["Name"], "instances": [{"Name": "a"}], "delayMs": 60000}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  // The sleep does nothing, so the 60 seconds never pass. The time-out has to follow from
  // comparing the class's delay with the deadline.
  SimQueryClient client(*host, [](std::chrono::steady_clock::time_point) {});
  // ok says whether the whole read succeeded, and reading whether the query was accepted and its
  // rows were being read. A success therefore has both true, a refusal has neither, and a
  // provider's failure has reading alone.
  struct Case {
    const char* ns;
    const char* wql;
    bool ok;
    bool reading;
  } cases[] = {
      {"root\\t", "SELECT * FROM Good", true, true},
      {"root\\missing", "SELECT * FROM Good", false, false},
      {"root\\t", "SELECT * FROM Nope", false, false},
      {"root\\t", "SELECT Nope FROM Good", false, false},
      {"root\\t", "SELECT * FROM", false, false},
      {"root\\t", "SELECT * FROM Broken", false, true},
      {"root\\t", "SELECT * FROM OneBad", false, true},
      {"root\\t", "SELECT * FROM Slow", false, true},
  };
  for (const Case& c : cases) {
    // The deadline is a fixed instant, so it is set again for each case; otherwise the later cases
    // would inherit what the earlier ones had left of it.
    client.SetQueryDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
                            std::chrono::milliseconds(100));
    // Read hands back the error together with the reading flag, which tells apart two failures
    // that would look alike from the error's presence alone.
    wmi::QueryRows read = client.Read(c.ns, c.wql);
    EXPECT_EQ(read.error.ok(), c.ok) << c.wql << ": " << read.error.Text();
    EXPECT_EQ(read.reading, c.reading) << c.wql;
  }
}


}  // namespace
}  // namespace hv::sim
