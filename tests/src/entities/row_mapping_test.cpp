/*
 * Checks how MapRows turns WMI rows, which are lists of named and loosely typed values, into typed
 * records. Each mapping test builds its rows by hand and maps them into a vector, whose element
 * type decides which properties are looked up. Two kinds of failure behave differently: a missing
 * property is reported only after the rows are mapped and keeps their records, while a value that
 * cannot be converted stops the mapping at its row and keeps only the records before it. A null is
 * neither of these and leaves its field at zero.
 */
#include "src/entities/row_mapping.h"

#include <gtest/gtest.h>

#include "src/entities/wmi_records.h"
#include "tests/src/repositories/fakes.h"

namespace hv::entities {
namespace {

using hv::testing::MakeRow;
using wmi::Value;

// Only case is ignored: the whole name must match, so the prefix "Instance" finds nothing and
// gives a null pointer.
TEST(RowMapping, FindIgnoresCase) {
  wmi::Row row = MakeRow({{"InstanceID", Value::String("x")}});
  ASSERT_NE(row.Find("instanceid"), nullptr);
  EXPECT_EQ(row.Find("INSTANCEID")->text, "x");
  EXPECT_EQ(row.Find("Instance"), nullptr);
}

TEST(RowMapping, FillsFieldsByNameWithConversions) {
  // The lower-case "name" still fills Name, and Caption, for which the record has no field, is
  // passed over without an error. 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit
  // value, so it would not survive a detour through a signed integer or a double.
  std::vector<wmi::Row> rows = {
      MakeRow({{"name", Value::String("5C1E")},
               {"EnabledState", Value::Int(2)},
               {"ElementName", Value::String("vm1")},
               {"StatusDescriptions", Value::Strings({"Operating normally", "x"})},
               {"OnTimeInMilliseconds", Value::String("18446744073709551615")},  // 64-bit as text
               {"Caption", Value::String("Virtual Machine")}}),
      // Nulls leave the fields zero.
      MakeRow({{"Name", Value::String("6D2F")},
               {"EnabledState", Value::Null()},
               {"ElementName", Value::Null()},
               {"StatusDescriptions", Value::Null()},
               {"OnTimeInMilliseconds", Value::Null()}}),
  };
  std::vector<MsvmComputerSystem> out;
  ASSERT_TRUE(MapRows(rows, out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (MsvmComputerSystem{"5C1E", 2, "vm1", {"Operating normally", "x"}, 18446744073709551615ull}));
  EXPECT_EQ(out[1], (MsvmComputerSystem{"6D2F", 0, "", {}, 0}));
  EXPECT_EQ(Sprintf("%+v", out[1]), "{Name:6D2F EnabledState:0 ElementName: StatusDescriptions:[] OnTimeInMilliseconds:0}");
}

TEST(RowMapping, TimesSignedValuesAndBooleans) {
  std::vector<wmi::Row> rows = {MakeRow({{"ElementName", Value::String("r")},
                                         {"ReplicationState", Value::UInt(3)},
                                         {"ReplicationHealth", Value::Int(1)},
                                         {"LastReplicationTime", Value::String("20240305102030.123456-420")},
                                         {"InstanceID", Value::String("Microsoft:5C1E")}})};
  std::vector<Msvm_ReplicationRelationship> out;
  ASSERT_TRUE(MapRows(rows, out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].InstanceId, "Microsoft:5C1E");  // InstanceId reads InstanceID
  // The offset in the text is in minutes and the field in seconds: -420 * 60 = -25200 = -7 * 3600.
  EXPECT_EQ(out[0].LastReplicationTime.offset_seconds, -7 * 3600);
  // The six digits after the point are microseconds: 123456 * 1000 = 123456000 nanoseconds.
  EXPECT_EQ(out[0].LastReplicationTime.nanos, 123456000);

  std::vector<MsvmVLANEndpointSettingData> vlan;
  // Text is converted to signed fields as well, with its minus sign.
  ASSERT_TRUE(MapRows({MakeRow({{"AccessVLAN", Value::String("-5")}})}, vlan).ok());
  EXPECT_EQ(vlan.at(0).AccessVLAN, -5);

  std::vector<MsvmMemorySettingData> memory;
  ASSERT_TRUE(MapRows({MakeRow({{"Limit", Value::String("1048576")},
                                 {"DynamicMemoryEnabled", Value::Bool(true)},
                                 {"Reservation", Value::UInt(512)},
                                 {"VirtualQuantity", Value::String("2048")}})},
                       memory).ok());
  EXPECT_EQ(memory.at(0), (MsvmMemorySettingData{1048576, true, 512, 2048}));
}

TEST(RowMapping, MissingPropertyKeepsRecordsAndReportsMismatchAfterAllRows) {
  // The row without State stands in the middle, so that the third record proves the mapping goes
  // on after the gap.
  std::vector<wmi::Row> rows = {
      MakeRow({{"Name", Value::String("a")}, {"State", Value::Int(2)}}),
      MakeRow({{"Name", Value::String("b")}}),  // no State at all
      MakeRow({{"Name", Value::String("c")}, {"State", Value::Int(-1)}}),
  };
  std::vector<MSClusterNode> out;
  Error err = MapRows(rows, out);
  ASSERT_FALSE(err.ok());
  ASSERT_NE(err.As<wmi::WmiError>(), nullptr);
  // The kind lets a caller tell this failure, which leaves usable records, from a failed
  // conversion.
  EXPECT_EQ(err.As<wmi::WmiError>()->kind(), wmi::FailureKind::kPropertyNotFound);
  EXPECT_EQ(err.Text(), "wmi: cannot load field \"State\" into a \"entities.MSClusterNode\": no such struct field");
  ASSERT_EQ(out.size(), 3u);
  // The field whose property was missing holds zero, just as if the value had been null.
  EXPECT_EQ(out[1], (MSClusterNode{"b", 0}));
  EXPECT_EQ(out[2], (MSClusterNode{"c", -1}));
}

TEST(RowMapping, ConversionFailureEndsMappingKeepingEarlierRecords) {
  struct Case {
    const char* name;
    Value bad;
  };
  // 18446744073709551616 is 2^64, one more than the largest value that fits. Negative numbers must
  // be refused and not wrapped around to large ones, and neither a boolean nor a one-element array
  // passes for a number.
  const Case cases[] = {
      {"text not a number", Value::String("12a")},
      {"negative into unsigned", Value::Int(-1)},
      {"negative text into unsigned", Value::String("-1")},
      {"too large for 64 bits", Value::String("18446744073709551616")},
      {"string array into integer", Value::Strings({"1"})},
      {"bool into integer", Value::Bool(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad value sits between two good rows. The first must survive, the second must leave no
    // half-filled record although its BlockSize is valid, and the third must not be reached.
    std::vector<wmi::Row> rows = {
        MakeRow({{"BlockSize", Value::UInt(512)}, {"NumberOfBlocks", Value::String("10")}}),
        MakeRow({{"BlockSize", Value::UInt(512)}, {"NumberOfBlocks", c.bad}}),
        MakeRow({{"BlockSize", Value::UInt(4096)}, {"NumberOfBlocks", Value::UInt(1)}}),
    };
    std::vector<MsvmLogicalDisk> out;
    Error err = MapRows(rows, out);
    ASSERT_FALSE(err.ok());
    // A failed conversion is not a WmiError, so code that tolerates a missing property by its kind
    // does not swallow this one.
    EXPECT_EQ(err.As<wmi::WmiError>(), nullptr);
    EXPECT_NE(err.Text().find("NumberOfBlocks"), std::string::npos) << err.Text();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (MsvmLogicalDisk{512, 10}));
  }
}

TEST(RowMapping, TypeMismatchesAndRanges) {
  std::vector<MsvmComputerSystemReplicationMode> mode;
  // The largest unsigned 16-bit value is 65535, so 70000 has to be refused rather than cut down to
  // its low bits.
  EXPECT_FALSE(MapRows({MakeRow({{"ReplicationMode", Value::Int(70000)}})}, mode).ok());  // beyond 16 bits
  std::vector<MsvmVirtualSwitch> sw;
  EXPECT_FALSE(MapRows({MakeRow({{"ElementName", Value::Int(1)}})}, sw).ok());
  std::vector<MsvmStorageAllocationSettingData> disks;
  EXPECT_FALSE(MapRows({MakeRow({{"HostResource", Value::String("C:\\a.vhdx")}})}, disks).ok());
  // The other properties are present as nulls, which are accepted, so the refusal can only come
  // from the time text.
  std::vector<MsvmVirtualSystemSettingDataSnapshot2k8> snaps;
  EXPECT_FALSE(MapRows({MakeRow({{"SystemName", Value::String("a")},
                                {"InstanceID", Value::Null()},
                                {"ElementName", Value::Null()},
                                {"CreationTime", Value::String("not a time")},
                                {"Parent", Value::Null()},
                                {"Description", Value::Null()}})},
                      snaps).ok());
  // An empty result also shows that this was a conversion failure, since a missing property would
  // have kept the record.
  EXPECT_TRUE(snaps.empty());
}

// Without rows there is nothing in which a property could be missing, so an empty query result is
// a success with no records.
TEST(RowMapping, NoRowsNoError) {
  std::vector<Win32Process> out;
  EXPECT_TRUE(MapRows({}, out).ok());
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace hv::entities
