/*
 * Parses small JSON fixtures into simulated hosts and checks which type each WMI property ends up
 * with: in queried rows, in the class's own type list, after a power state change, and in the
 * errors of a bad type list. Values are compared through Describe, whose text names the kind as
 * well as the value, so "int 2" and "uint 2" do not pass for each other.
 */
#include "sim/cim_type.h"

#include <gtest/gtest.h>

#include "sim/host.h"
#include "sim/wql.h"
#include "tests/sim/host/cim_type_cases.h"
#include "tests/sim/host/sim_test_util.h"

namespace hv::sim {
namespace {

using testing::CimTypeCases;
using testing::Describe;

// Every CIM type reaches the simulated platform's rows in the form a WMI client reads it in.
TEST(CimTypes, RowsHoldEachTypeAsWmiHandsItOver) {
  auto host = Host::Parse(testing::CimTypeFixture());
  ASSERT_TRUE(host.ok()) << host.error().Text();
  SimQueryClient client(*host);
  auto rows = client.Query("root\\probe", "SELECT * FROM Probe");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  for (const testing::CimTypeCase& c : CimTypeCases()) {
    // All cases are properties of the one Probe row, so each is looked up by name in row 0. A
    // property missing from the row ends the test here, before the pointer is read.
    const wmi::Value* read = (*rows)[0].Find(c.property);
    ASSERT_NE(read, nullptr) << c.property;
    EXPECT_EQ(Describe(*read), Describe(c.read)) << c.property << " (" << c.cim_type << " " << c.json << ")";
  }
}

// The schema table gives the real types of the properties a host's fixture leaves untyped:
// 64-bit counts and date-times as text, unsigned 16-bit states unsigned, whatever the JSON.
TEST(CimTypes, SchemaTableTypesUntypedFixtureProperties) {
  auto host = Host::Parse(R"({"wmi": {"root\\virtualization\\v2": {
      "Msvm_ComputerSystem": {"properties": ["Name", "EnabledState", "OnTimeInMilliseconds", "OperationalStatus",
                                             "TimeOfLastStateChange"],
                              "instances": [{"Name": "VM1", "EnabledState": 2, "OnTimeInMilliseconds": 1234,
                                             "OperationalStatus": ["2", "32768"]}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  const WmiClass* cls = (*host)->FindNamespace("root\\virtualization\\v2")->FindClass("Msvm_ComputerSystem");
  ASSERT_NE(cls, nullptr);
  // The types run parallel to the "properties" list, so index 1 is EnabledState and index 3
  // OperationalStatus. The second member is true for the property that holds an array.
  EXPECT_EQ(cls->types[1], (PropertyType{CimType::kUint16, false}));
  EXPECT_EQ(cls->types[2], (PropertyType{CimType::kUint64, false}));
  EXPECT_EQ(cls->types[3], (PropertyType{CimType::kUint16, true}));
  // The instance gives no TimeOfLastStateChange, so this type cannot have come from a value.
  EXPECT_EQ(cls->types[4], (PropertyType{CimType::kDateTime, false}));
  SimQueryClient client(*host);
  // OnTimeInMilliseconds is read as text but compared here with a bare number; the row must match
  // all the same.
  auto rows = client.Query("root\\virtualization\\v2",
                           "SELECT * FROM Msvm_ComputerSystem WHERE OnTimeInMilliseconds = 1234 AND EnabledState = 2");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(Describe(*(*rows)[0].Find("EnabledState")), "uint 2");
  EXPECT_EQ(Describe(*(*rows)[0].Find("OnTimeInMilliseconds")), "string \"1234\"");
}

// A changed power state keeps the type of its property.
TEST(CimTypes, RecordedPowerStatesKeepTheirType) {
  auto host = Host::Parse(R"({"wmi": {"root\\virtualization\\v2": {"Msvm_ComputerSystem": {
      "properties": ["Name", "EnabledState"], "instances": [{"Name": "VM1", "EnabledState": 2}]}}}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  auto changed = (*host)->WithEnabledStates({{"VM1", 3}});
  const WmiClass* cls = changed->FindNamespace("root\\virtualization\\v2")->FindClass("Msvm_ComputerSystem");
  // Cell [0][1] is the first instance's second property, EnabledState. The plain 3 handed in must
  // come out unsigned.
  EXPECT_EQ(Describe(cls->instances[0][1]), "uint 3");
}

TEST(CimTypes, FixtureTypeNamesAreChecked) {
  struct Case {
    const char* types;
    const char* error;  // "" = accepted
  } cases[] = {
      {R"({"A": "uint32"})", ""},
      {R"({"A": "String[]"})", ""},
      {R"({"A": "uint128"})", "must be a CIM type name"},
      {R"({"A": 3})", "must be a CIM type name"},
      {R"({"B": "uint32"})", "property \"B\" is not in the class schema"},
      {R"(["A"])", "must be an object"},
  };
  for (const Case& c : cases) {
    // Each case's text becomes the "cimTypes" value of a class whose only property is A, so naming
    // B is an error while "String[]" passes whatever its capitals.
    auto host = Host::Parse(std::string(R"({"wmi": {"root\\x": {"C": {"properties": ["A"], "cimTypes": )") + c.types +
                            "}}}}");
    if (*c.error == '\0') {
      EXPECT_TRUE(host.ok()) << c.types << ": " << host.error().Text();
    } else {
      // This has to stop the test, because the error text is read next and exists only for a
      // failed parse.
      ASSERT_FALSE(host.ok()) << c.types;
      EXPECT_NE(host.error().Text().find(c.error), std::string::npos) << host.error().Text();
    }
  }
}

}  // namespace
}  // namespace hv::sim
