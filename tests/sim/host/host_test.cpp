/*
 * Checks how a simulated Hyper-V host is read from JSON and then looked up: WMI namespaces and
 * classes, PDH counters, iSCSI targets, files and folders. Text reaches the host either from
 * memory through Host::Parse or from disk through the LoadFile variants, and both give a result
 * that holds a host or an error, so the tests assert ok() before they use the value. Lookups are
 * tried with spellings that differ in case and separators, since these must meet in one normalized
 * form. The remaining tests cover rejected documents, reading without the WMI section, and the
 * shared host that CurrentHost returns.
 */
#include "sim/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/demo_host.h"
#include "tests/sim/host/sim_test_util.h"

namespace hv::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoadFixture;

// The expected values restate sim_small.json, so a change to that fixture has to be carried over
// here. The ASSERT lines guard a pointer or a size that the lines after them dereference or index.
TEST(HostTest, ReadsEverySectionOfAFixture) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->host_name(), "T1");
  EXPECT_EQ(host->query_latency().count(), 0);

  ASSERT_NE(host->FindNamespace("ROOT/test"), nullptr);
  // Comparing pointers shows that both spellings reach the same namespace object, not two equal
  // copies.
  EXPECT_EQ(host->FindNamespace("root\\test"), host->FindNamespace("/root/test/"));
  EXPECT_EQ(host->FindNamespace(""), host->FindNamespace("root\\CIMv2"));
  // A parent in a namespace path does not exist on its own: root\test being present does not make
  // root a namespace.
  EXPECT_EQ(host->FindNamespace("root"), nullptr);
  const WmiClass* item = host->FindNamespace("root\\test")->FindClass("ITEM");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->name, "Item");
  EXPECT_EQ(item->instances.size(), 4u);
  EXPECT_EQ(item->PropertyIndex("note"), std::optional<std::size_t>(6));
  EXPECT_EQ(item->PropertyIndex("nope"), std::nullopt);
  // A class without rows is still found, which keeps it distinct from an unknown class.
  const WmiClass* empty = host->FindNamespace("root\\test")->FindClass("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->instances.empty());

  const PdhObject* cpu = host->FindPdhObject("processor");
  ASSERT_NE(cpu, nullptr);
  EXPECT_THAT(cpu->instances, ElementsAre("_Total", "0", "1"));
  const PdhCounter* time = cpu->FindCounter("% processor time");
  ASSERT_NE(time, nullptr);
  // Values follow the object's instance order, not the order the counter lists them in.
  ASSERT_EQ(time->values.size(), 3u);
  // Exact comparison of doubles holds here because 12.25, 4 and 20.5 have exact binary forms; a
  // value such as 0.1 is rounded on reading.
  EXPECT_EQ(time->values[0], (std::pair<std::string, double>("_Total", 12.25)));
  EXPECT_EQ(time->values[1], (std::pair<std::string, double>("0", 4)));
  EXPECT_EQ(time->values[2], (std::pair<std::string, double>("1", 20.5)));
  EXPECT_EQ(time->read_status, 0u);
  const PdhCounter* failed = cpu->FindCounter("Interrupts/sec");
  ASSERT_NE(failed, nullptr);
  // This status is above 2147483647, so it fits 32 bits only as an unsigned number.
  EXPECT_EQ(failed->read_status, 3221228473u);
  const PdhObject* memory = host->FindPdhObject("Memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->instances.empty());
  ASSERT_EQ(memory->counters.size(), 1u);
  // An object without instances keeps its single value under the empty instance name.
  EXPECT_EQ(memory->counters[0].values, (std::vector<std::pair<std::string, double>>{{"", 2048}}));
  EXPECT_EQ(host->FindPdhObject("Nope"), nullptr);

  ASSERT_EQ(host->iscsi_targets().size(), 1u);
  const IscsiTarget& t = host->iscsi_targets()[0];
  EXPECT_EQ(t.target_name, "iqn.2000-01.test:t1");
  EXPECT_EQ(t.adapter_unique, 1u);
  // This is 2^64 - 1, the largest unsigned 64-bit number. Reading it through a signed integer or a
  // double would not preserve it.
  EXPECT_EQ(t.adapter_specific, 18446744073709551615ull);
  EXPECT_THAT(t.devices, ElementsAre("\\\\?\\scsi#disk&ven#1&abc&0&000001#{x}"));
  EXPECT_EQ(host->iscsi_error(), 0u);
}

TEST(HostTest, FilesMatchWindowsPathsWithoutRegardToCaseOrSeparator) {
  auto host = LoadFixture("sim_small.json");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->FileSize("c:/vms/A/A.VHDX"), std::optional<std::uint64_t>(1073741824));
  EXPECT_EQ(host->FileSize("C:\\VMs\\a\\Snapshots\\K1.vmcx"), std::optional<std::uint64_t>(4096));
  EXPECT_EQ(host->FileSize("C:\\VMs\\a"), std::nullopt);  // a folder is not a file
  EXPECT_EQ(host->FileSize("C:\\VMs\\b.vhdx"), std::nullopt);
  EXPECT_TRUE(host->FolderExists("C:\\VMs"));
  EXPECT_TRUE(host->FolderExists("c:\\vms\\a\\snapshots\\"));
  // A folder can exist without holding any file; FilesUnder then gives an empty list for it, as
  // checked below.
  EXPECT_TRUE(host->FolderExists("D:\\Empty"));
  EXPECT_FALSE(host->FolderExists("C:\\VMs\\a\\a.vhdx"));
  EXPECT_FALSE(host->FolderExists("C:\\VM"));  // a prefix of a name is not a folder
  auto under = host->FilesUnder("C:\\VMs\\a\\Snapshots");
  ASSERT_EQ(under.size(), 2u);
  // The result keeps upper case letters and forward slashes although the query used backslashes,
  // so normalization serves matching and does not rewrite the stored path.
  EXPECT_EQ(under[0].path, "C:/VMs/a/Snapshots/K1.vmcx");
  EXPECT_EQ(under[1].size, 8192u);
  EXPECT_TRUE(host->FilesUnder("D:\\Empty").empty());
  // The search descends into subfolders: the three files are a.vhdx in C:\VMs\a and the two in its
  // Snapshots folder.
  EXPECT_EQ(host->FilesUnder("C:\\").size(), 3u);
}

// A document that must be rejected, and a fragment its error text must contain; the fragment need
// not be the whole message.
struct BadFixture {
  const char* text;
  const char* message;
};

TEST(HostTest, MalformedFixturesFailWithClearErrors) {
  // The texts are raw strings, so a doubled backslash in them is JSON's own escape for one. Names
  // that differ only in case or separator count as duplicates, as with "root/a" and "ROOT\\A",
  // whereas the document's own keys are case-sensitive: "hostname" is unknown. Display names clash
  // with undisplayed ones too: P shown as "Q" collides with an object Q that has no display name
  // and so goes by its own. One case puts pdhDisplayNames before pdh, so the check cannot depend
  // on the order of the sections.
  const BadFixture cases[] = {
      {"not json", "malformed JSON"},
      {"{\"hostName\": \"x\",}", "malformed JSON"},
      {"[]", "must be a JSON object"},
      {R"({"hostname": "x"})", "at hostname: unknown key"},
      {R"({"hostName": 5})", "at hostName: must be a string"},
      {R"({"queryLatencyMs": -1})", "queryLatencyMs"},
      {R"({"queryLatencyMs": 1.5})", "queryLatencyMs"},
      {R"({"wmi": []})", "at wmi: must be an object"},
      {R"({"wmi": {"root/a": {}, "ROOT\\A": {}}})", "the namespace is given twice"},
      {R"({"wmi": {"r": {"C": {"properties": []}, "c": {"properties": []}}}})", "the class is given twice"},
      {R"({"wmi": {"r": {"C": {"instances": []}}}})", "wmi[\"r\"][\"C\"].properties: must be an array"},
      {R"({"wmi": {"r": {"C": {"properties": ["A", "a"]}}}})", "property \"a\" is given twice"},
      {R"({"wmi": {"r": {"C": {"properties": ["A", 1]}}}})", "properties[1]: must be a non-empty string"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "rows": []}}}})", "unknown key"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "instances": [{"B": 1}]}}}})",
       "instances[0]: property \"B\" is not in the class schema"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "instances": [{"A": 1, "a": 2}]}}}})", "is given twice"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "instances": [{"A": {"x": 1}}]}}}})", "instances[0].A: a value must be"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "instances": [{"A": [1, 2]}]}}}})", "only strings"},
      {R"({"wmi": {"r": {"C": {"properties": ["A"], "instances": [5]}}}})", "instances[0]: must be an object"},
      {R"({"pdh": {"P": {"instances": ["a"], "counters": {"c": {"b": 1}}}}})", "not in the object's instance list"},
      {R"({"pdh": {"P": {"instances": [], "counters": {"c": {"x": 1}}}}})", "takes the instance \"\" only"},
      {R"({"pdh": {"P": {"instances": ["a"], "counters": {"c": {"a": "1"}}}}})", "must be a number"},
      {R"({"pdh": {"P": {"instances": []}}})", "counters: must be an object"},
      {R"({"pdh": {"P": {"counters": {}, "failedCounters": {"c": 0}}}})", "non-zero 32-bit status"},
      {R"({"pdhDisplayNames": []})", "at pdhDisplayNames: must be an object"},
      {R"({"pdh": {"P": {"counters": {"c": {}}}}, "pdhDisplayNames": {"Q": "q"}})",
       "pdhDisplayNames[\"Q\"]: names no object or counter"},
      {R"({"pdh": {"P": {"counters": {}}}, "pdhDisplayNames": {"P": ""}})", "must be a non-empty text"},
      {R"({"pdh": {"P": {"counters": {}}}, "pdhDisplayNames": {"P": 1}})", "must be a non-empty text"},
      {R"({"pdh": {"P": {"counters": {}}}, "pdhDisplayNames": {"P": "x", "p": "y"}})", "the name is given twice"},
      {R"({"pdh": {"P": {"counters": {}}, "Q": {"counters": {}}}, "pdhDisplayNames": {"P": "Q"}})",
       "objects \"P\" and \"Q\" have the same display name"},
      {R"({"pdhDisplayNames": {"a": "B"}, "pdh": {"P": {"counters": {"a": {}, "b": {}}}}})",
       "counters \"a\" and \"b\" of object \"P\" have the same display name"},
      {R"({"iscsi": {"targets": [{"targetName": "t", "session": [1]}]}})", "two unsigned 64-bit numbers"},
      {R"({"iscsi": {"targets": [{"targetName": "t", "devices": [1]}]}})", "devices: must be an array of strings"},
      {R"({"iscsi": {"targets": [{"name": "t"}]}})", "iscsi.targets[0].name: unknown key"},
      {R"({"files": {"C:\\a": "x"}})", "unsigned 64-bit"},
      {R"({"files": {"C:\\a": -1}})", "unsigned 64-bit"},
      {R"({"files": {"C:\\a": 1, "c:/A": 2}})", "the file is given twice"},
      {R"({"files": {"C:\\d\\": 5}})", "a folder"},
  };
  for (const auto& c : cases) {
    // The second argument is only a label for the error text, as the document comes from memory;
    // no bad.json is opened.
    auto host = Host::Parse(c.text, "bad.json");
    ASSERT_FALSE(host.ok()) << c.text;
    EXPECT_THAT(host.error().Text(), HasSubstr(c.message)) << c.text;
    EXPECT_THAT(host.error().Text(), HasSubstr("invalid simulated host bad.json")) << c.text;
  }
}

// Plain JSON has no comments, so the leading // line tests an extension, and "$comment" is exempt
// from the unknown key error. Absent sections leave their defaults, here an empty host name and no
// namespaces.
TEST(HostTest, AcceptsCommentsNotesAndEmptyDocuments) {
  auto host = Host::Parse("// nothing\n{ \"$comment\": \"a note\" }");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_TRUE(host.value()->namespaces().empty());
  EXPECT_EQ(host.value()->host_name(), "");
}

TEST(HostTest, AMissingFileIsNamedInTheError) {
  auto host = Host::LoadFile(testing::FixturePath("no-such-host.json"));
  ASSERT_FALSE(host.ok());
  EXPECT_THAT(host.error().Text(), HasSubstr("cannot open simulated host file"));
  EXPECT_THAT(host.error().Text(), HasSubstr("no-such-host.json"));
}

// Without its WMI namespaces a fixture keeps everything else; a damaged or missing file is
// named in the error as when it is read whole.
TEST(HostTest, ReadingAFileWithoutWmiKeepsTheRest) {
  auto whole = Host::LoadFile(testing::FixturePath("sim_small.json"));
  auto rest = Host::LoadFileWithoutWmi(testing::FixturePath("sim_small.json"));
  ASSERT_TRUE(whole.ok()) << whole.error().Text();
  ASSERT_TRUE(rest.ok()) << rest.error().Text();
  // The whole read must have namespaces, or finding none in the other read would prove nothing.
  ASSERT_FALSE((*whole)->namespaces().empty());
  EXPECT_TRUE((*rest)->namespaces().empty());
  EXPECT_EQ((*rest)->host_name(), (*whole)->host_name());
  EXPECT_EQ((*rest)->query_latency(), (*whole)->query_latency());
  // Sizes are compared, and emptiness ruled out, before element 0 of either list is read.
  ASSERT_EQ((*rest)->pdh_objects().size(), (*whole)->pdh_objects().size());
  ASSERT_FALSE((*rest)->pdh_objects().empty());
  EXPECT_EQ((*rest)->pdh_objects()[0].counters.size(), (*whole)->pdh_objects()[0].counters.size());
  ASSERT_EQ((*rest)->iscsi_targets().size(), (*whole)->iscsi_targets().size());
  ASSERT_FALSE((*rest)->iscsi_targets().empty());
  EXPECT_EQ((*rest)->iscsi_targets()[0].devices, (*whole)->iscsi_targets()[0].devices);
  ASSERT_EQ((*rest)->files().size(), (*whole)->files().size());

  const std::string damaged = ::testing::TempDir() + "hv-host-without-wmi.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back. The text breaks off after the "pdh" key, beyond a complete wmi
  // section, so leaving out WMI must not hide damage elsewhere.
  std::ofstream(damaged) << R"({"hostName": "X", "wmi": {"root\t": {}}, "pdh": )";
  auto broken = Host::LoadFileWithoutWmi(damaged);
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().Text(), HasSubstr("malformed JSON"));
  EXPECT_THAT(broken.error().Text(), HasSubstr(damaged));
  std::remove(damaged.c_str());
  auto missing = Host::LoadFileWithoutWmi(testing::FixturePath("no-such-host.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(), HasSubstr("no-such-host.json"));
}

TEST(HostTest, NormalisesNamespacesAndPaths) {
  // An empty name stands for the default namespace. The others show the rules: lower case,
  // backslashes, runs of separators reduced to one, and none left at either end.
  EXPECT_EQ(NormalizeNamespace(""), "root\\cimv2");
  EXPECT_EQ(NormalizeNamespace("root/CIMV2"), "root\\cimv2");
  EXPECT_EQ(NormalizeNamespace("Root\\Virtualization\\V2"), "root\\virtualization\\v2");
  EXPECT_EQ(NormalizeNamespace("\\\\root//wmi\\"), "root\\wmi");
  EXPECT_EQ(NormalizePath("C:/VMs/A/"), "c:\\vms\\a");
  // A drive root loses its trailing separator as well, so it normalizes to the bare drive "c:".
  EXPECT_EQ(NormalizePath("C:\\"), "c:");
}

TEST(HostTest, CurrentHostIsTheDemoHostWhenNoFixtureIsNamed) {
  // The variable selects another host for CurrentHost, so the expected demo name would not apply.
  // An empty value counts as unset, and GTEST_SKIP returns from the test at once.
  if (const char* named = std::getenv("HYPERV_SIM_HOST"); named != nullptr && *named != '\0') {
    GTEST_SKIP() << "HYPERV_SIM_HOST is set";
  }
  auto first = CurrentHost();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first.value()->host_name(), demo::kHostName);
  auto second = CurrentHost();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());  // loaded once, shared
}

}  // namespace
}  // namespace hv::sim
