/*
 * Checks that a single description of a record's members drives its JSON, its text forms and
 * generic access to its members. Each DescribeRecord overload returns a tuple of fields, and
 * Marshal, Sprintf and ForEachField go through them in that order. JSON may leave a field out
 * because of a flag, an emptiness test or a missing key, while the text forms list them all. The
 * hooks and records defined between the tests exist to exercise one such rule each.
 */
#include "lib/json/record.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/json/marshal.h"

namespace hv::json {
namespace {

// A small record to nest in others. The defaulted comparison is what lets a test compare whole
// disks with EXPECT_EQ.
struct Disk {
  std::string Path;
  std::uint64_t Size = 0;
  bool operator==(const Disk&) const = default;
};

// Path carries no flag and Size is left out when zero, so a default Disk becomes {"path":""} in
// JSON.
constexpr auto DescribeRecord(RecordTag<Disk>) {
  return std::tuple{Field<&Disk::Path>{"Path", "path"}, Field<&Disk::Size>{"Size", "size", kOmitEmpty}};
}

// A JSON hook writes only the value; the key is already dealt with by the caller. Just the bytes a
// to z change, by subtracting 32 ('a' 97 becomes 'A' 65), so the bytes of multi-byte characters
// stay intact.
void WriteUpper(Writer& w, const std::string& value) {
  std::string upper = value;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  w.String(upper);
}
// Turns the usual rule round: "-" is the one value left out, and an empty string is written.
bool DashIsEmpty(const std::string& value) { return value == "-"; }
// A text hook, used for %v and %+v alike; the JSON of the same field keeps the bare value.
void FormatQuoted(FormatSink& sink, const std::string& value) { sink.Raw("'" + value + "'"); }

// One field of every kind the wire records use.
struct Machine {
  std::string Name;
  std::string Note;
  std::int32_t Count = 0;
  std::int64_t Delta = 0;
  std::uint16_t State = 0;
  double Load = 0;
  float Ratio = 0;
  bool Running = false;
  std::vector<std::string> Addresses;
  std::vector<std::string> Tags;
  std::vector<Disk> Disks;
  std::optional<std::int32_t> Generation;
  // Optional like Generation, but marked kOmitEmpty: when absent it disappears from the JSON,
  // where Generation writes null.
  std::optional<Disk> Boot;
  // The map keeps its keys sorted, so the output does not depend on the order of insertion.
  std::map<std::string, std::int64_t> Counters;
  Disk Primary;
  std::string Upper;
  std::string Dash;
  std::string Internal;
  std::string Quoted;
};

// After the flags come the optional hooks in a fixed order: JSON writer, emptiness test, text
// formatter. A nullptr keeps the default for that place, which is why Quoted passes two of them
// before FormatQuoted.
constexpr auto DescribeRecord(RecordTag<Machine>) {
  return std::tuple{
      Field<&Machine::Name>{"Name", "name"},
      Field<&Machine::Note>{"Note", "note", kOmitEmpty},
      Field<&Machine::Count>{"Count", "count", kOmitEmpty},
      Field<&Machine::Delta>{"Delta", "delta"},
      Field<&Machine::State>{"State", "state", kOmitEmpty},
      Field<&Machine::Load>{"Load", "load", kOmitEmpty},
      Field<&Machine::Ratio>{"Ratio", "ratio", kOmitEmpty},
      Field<&Machine::Running>{"Running", "running", kOmitEmpty},
      Field<&Machine::Addresses>{"Addresses", "addresses", kOmitEmpty},
      Field<&Machine::Tags>{"Tags", "tags", kEmptyAsNull},
      Field<&Machine::Disks>{"Disks", "disks"},
      Field<&Machine::Generation>{"Generation", "generation"},
      Field<&Machine::Boot>{"Boot", "boot", kOmitEmpty},
      Field<&Machine::Counters>{"Counters", "counters", kOmitEmpty},
      Field<&Machine::Primary>{"Primary", "primary", kOmitEmpty},
      Field<&Machine::Upper>{"Upper", "upper", kNoFlags, &WriteUpper},
      Field<&Machine::Dash>{"Dash", "dash", kOmitEmpty, nullptr, &DashIsEmpty},
      Field<&Machine::Internal>{"Internal", ""},
      Field<&Machine::Quoted>{"Quoted", "quoted", kNoFlags, nullptr, nullptr, &FormatQuoted},
  };
}

// A failed Marshal is recorded as a test failure and yields an empty string, so the caller can go
// on without reading a value that is not there.
std::string Json(const Machine& m) {
  Result<std::string> text = Marshal(m);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  return text.ok() ? *text : std::string();
}

TEST(RecordDescription, EmptyValuesAreLeftOutOnlyWhereMarked) {
  // Nested records are never empty; unmarked members are always written; an absent optional
  // is null; an empty list marked so is null; a field without a key is never in the JSON; a
  // custom emptiness test replaces the default one (an empty "dash" is not empty to it).
  EXPECT_EQ(Json(Machine{}),
            R"({"name":"","delta":0,"tags":null,"disks":[],"generation":null,"primary":{"path":""},)"
            R"("upper":"","dash":"","quoted":""})");
}

TEST(RecordDescription, EveryKindOfValueIsWrittenByItsType) {
  Machine m;
  m.Name = "vm<1>";
  m.Note = "n";
  m.Count = -3;
  // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would print
  // ...992.
  m.Delta = -9007199254740993;
  m.State = 65535;
  m.Load = 1e-7;
  // Must be written with float precision; widened to double, the same value would print as
  // 0.10000000149011612.
  m.Ratio = 0.1f;
  m.Running = true;
  m.Addresses = {"192.0.2.1", "fd00::1"};
  m.Tags = {"a"};
  // The first disk has size 0, which shows that flags also apply inside records in a list.
  m.Disks = {{"C:\\a.vhdx", 0}, {"C:\\b.vhdx", 1073741824}};
  m.Generation = 2;
  m.Boot = Disk{"C:\\boot.vhdx", 5};
  m.Counters = {{"b", 2}, {"a", 1}};
  m.Primary = {"p", 1};
  m.Upper = "abc";
  m.Dash = "x";
  m.Internal = "secret";
  m.Quoted = "q";
  EXPECT_EQ(Json(m),
            R"({"name":"vm\u003c1\u003e","note":"n","count":-3,"delta":-9007199254740993,"state":65535,)"
            R"("load":1e-7,"ratio":0.1,"running":true,"addresses":["192.0.2.1","fd00::1"],"tags":["a"],)"
            R"("disks":[{"path":"C:\\a.vhdx"},{"path":"C:\\b.vhdx","size":1073741824}],"generation":2,)"
            R"("boot":{"path":"C:\\boot.vhdx","size":5},"counters":{"a":1,"b":2},)"
            R"("primary":{"path":"p","size":1},"upper":"ABC","dash":"x","quoted":"q"})");
}

TEST(RecordDescription, CustomEmptinessDecidesOmission) {
  Machine m;
  m.Dash = "-";
  // No other key or value of this record contains "dash", so a plain search is enough.
  EXPECT_EQ(Json(m).find("dash"), std::string::npos);
}

// Flags and missing keys have no effect here: zero counts, the absent Generation as <nil> and the
// keyless Internal are all listed.
TEST(RecordDescription, TextFormsListEveryFieldInOrder) {
  Machine m;
  m.Name = "vm";
  m.Disks = {{"d", 1}};
  m.Boot = Disk{"b", 2};
  m.Counters = {{"k", 7}};
  m.Internal = "i";
  m.Quoted = "q";
  EXPECT_EQ(Sprintf("%+v", m),
            "{Name:vm Note: Count:0 Delta:0 State:0 Load:0 Ratio:0 Running:false Addresses:[] Tags:[] "
            "Disks:[{Path:d Size:1}] Generation:<nil> Boot:{Path:b Size:2} Counters:map[k:7] "
            "Primary:{Path: Size:0} Upper: Dash: Internal:i Quoted:'q'}");
  // Without names the separators remain, so an empty value shows as two neighbouring spaces: "vm",
  // the empty Note, then Count 0. Primary becomes "{ 0}" for its empty path and zero size.
  EXPECT_EQ(Sprintf("%v", m),
            "{vm  0 0 0 0 0 false [] [] [{d 1}] <nil> {b 2} map[k:7] { 0}   i 'q'}");
}

// A value with a JSON writer but no %v form of its own: only a field that gives a custom
// format can hold it, and the default text writer must never be compiled for that field.
struct Stamp {
  std::int64_t seconds = 0;
};
// The overload for Stamp lets Marshal write the At field without a JSON hook, as a bare number.
void WriteJSON(Writer& w, const Stamp& s) { w.Int(s.seconds); }
void FormatStamp(FormatSink& sink, const Stamp& s) { sink.Raw("@" + std::to_string(s.seconds)); }

struct Event {
  std::string Name;
  Stamp At;
};

constexpr auto DescribeRecord(RecordTag<Event>) {
  return std::tuple{
      Field<&Event::Name>{"Name", "name"},
      Field<&Event::At>{"At", "at", kNoFlags, nullptr, nullptr, &FormatStamp},
  };
}

TEST(RecordDescription, CustomFormatHoldsATypeWithoutTextForm) {
  // If Stamp ever gained a text form, the checks below would pass without proving anything; this
  // stops the build instead.
  static_assert(!SelfFormatting<Stamp>);
  const Event e{"boot", {42}};
  EXPECT_EQ(Sprintf("%+v", e), "{Name:boot At:@42}");
  EXPECT_EQ(Sprintf("%v", e), "{boot @42}");
  const Result<std::string> text = Marshal(e);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text, R"({"name":"boot","at":42})");
}

TEST(RecordDescription, DescriptionReadsAndWritesMembers) {
  Disk d;
  std::vector<std::string_view> keys;
  ForEachField<Disk>([&](const auto& field) {
    keys.push_back(field.key);
    using T = std::remove_cvref_t<decltype(field.Of(d))>;
    // The lambda is compiled once for each field type, so the choice has to be made at compile
    // time: with a plain if, assigning "set" to the integer Size would not compile.
    if constexpr (std::same_as<T, std::string>) {
      field.Of(d) = "set";
    } else {
      field.Of(d) = 7;
    }
  });
  // Both members changed, so Of gives a reference into the record and not a copy.
  EXPECT_EQ(d, (Disk{"set", 7}));
  EXPECT_EQ(keys, (std::vector<std::string_view>{"path", "size"}));
}

}  // namespace
}  // namespace hv::json
