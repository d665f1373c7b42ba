/*
 * Runs queries through a live WMI session on the Windows machine that executes the tests, and
 * follows the results from typed values through row mapping to the repositories. The session is
 * opened once for the suite, and every test shares it. The expectations lean on the machine: it
 * must have at least one process whose name contains ".exe" and a single Win32_OperatingSystem
 * row. It must also lack both Hyper-V namespaces, because the failure tests use them as the
 * missing ones.
 */
#include "src/repositories/win32/wmi_com_client.h"

#include <gtest/gtest.h>

#include "src/entities/row_mapping.h"
#include "src/repositories/guest_info.h"
#include "src/repositories/wmi_repo.h"
#include "src/repositories/wmi_session.h"
#include "tests/repositories/fakes.h"

namespace hv::entities {
// A record of this test only: a time and two 64-bit counts (WMI hands those over as text).
struct OperatingSystemRow {
  // The fields carry the names of Win32_OperatingSystem properties, so they must not be renamed
  // freely.
  CimTime LastBootUpTime;
  std::uint64_t TotalVisibleMemorySize = 0;
  std::uint64_t FreePhysicalMemory = 0;
  std::string Caption;
};
HV_ROW_SCHEMA(OperatingSystemRow, HV_FIELD(LastBootUpTime), HV_FIELD(TotalVisibleMemorySize),
              HV_FIELD(FreePhysicalMemory), HV_FIELD(Caption));
}  // namespace hv::entities

namespace hv::wmi {
namespace {

class ComWmi : public ::testing::Test {
 protected:
  // An Error converts to true when it holds a failure, hence ASSERT_FALSE for a successful open.
  static void SetUpTestSuite() { ASSERT_FALSE(OpenWMISession()); }
  static void TearDownTestSuite() { CloseWMISession(); }
};

TEST_F(ComWmi, ProcessRowsCarryEveryPropertyOfTheClass) {
  auto rows = SessionQuery("", "SELECT Name FROM Win32_Process");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_FALSE(rows->empty());
  // One match is enough, since Windows also lists processes such as System that have no .exe
  // suffix.
  bool any_exe = false;
  for (const Row& row : *rows) {
    // The query selects Name and the lookup asks for "name", so this also checks that Find ignores
    // case.
    const Value* name = row.Find("name");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->kind, Value::Kind::kString);
    if (name->text.find(".exe") != std::string::npos) any_exe = true;
    // Not selected, but part of the class: present and null.
    const Value* pid = row.Find("ProcessId");
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->kind, Value::Kind::kNull);
    // A null pointer means the class has no such property, which differs from a present property
    // of kind kNull.
    EXPECT_EQ(row.Find("NoSuchProperty"), nullptr);
  }
  EXPECT_TRUE(any_exe);

  // Everything selected: the typed values come through.
  auto all = SessionQuery("root\\cimv2", "SELECT * FROM Win32_Process");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  ASSERT_FALSE(all->empty());
  const Value* pid = (*all)[0].Find("ProcessId");
  ASSERT_NE(pid, nullptr);
  // WMI hands a uint32 property over in a signed 32-bit variant, so either integer kind is
  // accepted.
  EXPECT_TRUE(pid->kind == Value::Kind::kInt || pid->kind == Value::Kind::kUInt);
}

TEST_F(ComWmi, OperatingSystemTimeAndSixtyFourBitCountsMapIntoARecord) {
  auto rows = SessionQuery("root\\cimv2", "SELECT * FROM Win32_OperatingSystem");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  const Value* total = (*rows)[0].Find("TotalVisibleMemorySize");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->kind, Value::Kind::kString);  // uint64 arrives as decimal text
  const Value* boot = (*rows)[0].Find("LastBootUpTime");
  ASSERT_NE(boot, nullptr);
  ASSERT_EQ(boot->kind, Value::Kind::kString);
  // A CIM datetime has a fixed width: 14 digits of date and time, a dot, 6 digits of microseconds,
  // a sign and 3 digits of UTC offset, 25 in all.
  EXPECT_EQ(boot->text.size(), 25u) << boot->text;

  std::vector<entities::OperatingSystemRow> out;
  // The mapping has to turn decimal text into the 64-bit counts and the 25-character text into a
  // CimTime.
  Error err = entities::MapRows(*rows, out);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(out[0].TotalVisibleMemorySize, 0u);
  EXPECT_FALSE(out[0].LastBootUpTime.IsZero());
  EXPECT_GT(out[0].LastBootUpTime.unix_seconds, 946684800);  // after 2000
  EXPECT_FALSE(out[0].Caption.empty());
}

TEST_F(ComWmi, MissingNamespaceFailsAsInvalidNamespace) {
  auto rows = SessionQuery("root\\virtualization\\v2", "SELECT Name FROM Msvm_ComputerSystem");
  ASSERT_FALSE(rows.ok());
  const auto* detail = rows.error().As<WmiError>();
  ASSERT_NE(detail, nullptr) << rows.error().Text();
  EXPECT_EQ(detail->kind(), FailureKind::kInvalidNamespace);
  // The cast keeps the low 32 bits, so a failure HRESULT matches the literal even if it is held as
  // a negative number.
  EXPECT_EQ(static_cast<std::uint32_t>(rows.error().OsCode()), 0x8004100Eu);
  EXPECT_NE(rows.error().Text().find("root\\virtualization\\v2"), std::string::npos) << rows.error().Text();
  EXPECT_EQ(FailureKindOf(0x8004100E), FailureKind::kInvalidNamespace);
  EXPECT_EQ(FailureKindOf(0x80041010), FailureKind::kInvalidClass);
  EXPECT_EQ(FailureKindOf(0x80041017), FailureKind::kInvalidQuery);
  EXPECT_EQ(FailureKindOf(0x80041002), FailureKind::kPropertyNotFound);
}

TEST_F(ComWmi, FallbackNamespaceAndRepositoriesOverTheSession) {
  SessionQueryClient client;
  std::vector<entities::Win32Process> processes;
  // The first namespace does not exist here, so the rows can only have come from root\cimv2.
  Error err = repositories::executeWMIQuery(client, "SELECT Name FROM Win32_Process", "root\\virtualization\\v2",
                                            "root\\cimv2", processes);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(processes.empty());

  // Both Hyper-V namespaces are missing here: the second (legacy) failure is returned.
  auto log = std::make_shared<testing::RecordingLog>();
  auto vms = repositories::NewWMIRepo(log, "txn")->GetMsvmComputerSystem();
  ASSERT_TRUE(vms.error);
  ASSERT_NE(vms.error.As<WmiError>(), nullptr);
  EXPECT_EQ(vms.error.As<WmiError>()->kind(), FailureKind::kInvalidNamespace);
  // The word "failed" straight after the name tells the two namespaces apart: a message about
  // root\virtualization\v2 would have "\v2" in between.
  EXPECT_NE(vms.error.Text().find("namespace root\\virtualization failed"), std::string::npos) << vms.error.Text();

  auto listed = repositories::NewGuestInfo()->Processes();
  ASSERT_FALSE(listed.error) << listed.error.Text();
  ASSERT_FALSE(listed.records.empty());
  EXPECT_FALSE(listed.records[0].Name.empty());
}

}  // namespace
}  // namespace hv::wmi
