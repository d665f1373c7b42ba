#include "lib/wmi/win32/com_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/entities/row_mapping.h"
#include "src/repositories/guest_info.h"
#include "src/repositories/wmi_repo.h"
#include "lib/wmi/session.h"
#include "tests/src/repositories/fakes.h"

// Last: the system headers define macros (ERROR) that the logger's names would meet.
#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace hv::entities {
// A record of this test only: a time and two 64-bit counts (WMI hands those over as text).
struct OperatingSystemRow {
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
  static void SetUpTestSuite() { ASSERT_TRUE(OpenWMISession().ok()); }
  static void TearDownTestSuite() { CloseWMISession(); }
};

TEST_F(ComWmi, ProcessRowsCarryEveryPropertyOfTheClass) {
  auto rows = SessionQuery("", "SELECT Name FROM Win32_Process");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_FALSE(rows->empty());
  bool any_exe = false;
  for (const Row& row : *rows) {
    const Value* name = row.Find("name");
    ASSERT_NE(name, nullptr);
    // The other test programs start and end processes meanwhile: one that ended while the
    // list was read has no name left.
    ASSERT_TRUE(name->kind == Value::Kind::kString || name->kind == Value::Kind::kNull);
    if (name->text.find(".exe") != std::string::npos) any_exe = true;
    // Not selected, but part of the class: present and null.
    const Value* pid = row.Find("ProcessId");
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->kind, Value::Kind::kNull);
    EXPECT_EQ(row.Find("NoSuchProperty"), nullptr);
  }
  EXPECT_TRUE(any_exe);

  // Everything selected: the typed values come through.
  auto all = SessionQuery("root\\cimv2", "SELECT * FROM Win32_Process");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  ASSERT_FALSE(all->empty());
  const Value* pid = (*all)[0].Find("ProcessId");
  ASSERT_NE(pid, nullptr);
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
  EXPECT_EQ(boot->text.size(), 25u) << boot->text;

  std::vector<entities::OperatingSystemRow> out;
  Error err = entities::MapRows(*rows, out);
  ASSERT_TRUE(err.ok()) << err.Text();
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
  EXPECT_EQ(rows.error().code(), OsCode::Hresult(0x8004100Eu));
  EXPECT_NE(rows.error().Text().find("root\\virtualization\\v2"), std::string::npos) << rows.error().Text();
  EXPECT_EQ(FailureKindOf(0x8004100E), FailureKind::kInvalidNamespace);
  EXPECT_EQ(FailureKindOf(0x80041010), FailureKind::kInvalidClass);
  EXPECT_EQ(FailureKindOf(0x80041017), FailureKind::kInvalidQuery);
  EXPECT_EQ(FailureKindOf(0x80041002), FailureKind::kPropertyNotFound);
}

TEST_F(ComWmi, FallbackNamespaceAndRepositoriesOverTheSession) {
  SessionQueryClient client;
  std::vector<entities::Win32Process> processes;
  Error err = repositories::executeWMIQuery(client, "SELECT Name FROM Win32_Process", "root\\virtualization\\v2",
                                            "root\\cimv2", processes);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(processes.empty());

  // Both Hyper-V namespaces are missing here: the second (legacy) failure is returned.
  auto log = std::make_shared<testing::RecordingLog>();
  auto session = std::make_shared<SessionQueryClient>();
  auto vms = repositories::NewWMIRepo(log, "txn", session)->GetMsvmComputerSystem();
  ASSERT_FALSE(vms.error.ok());
  ASSERT_NE(vms.error.As<WmiError>(), nullptr);
  EXPECT_EQ(vms.error.As<WmiError>()->kind(), FailureKind::kInvalidNamespace);
  EXPECT_NE(vms.error.Text().find("namespace root\\virtualization failed"), std::string::npos) << vms.error.Text();

  auto listed = repositories::NewGuestInfo(session)->Processes();
  ASSERT_TRUE(listed.error.ok()) << listed.error.Text();
  ASSERT_FALSE(listed.value.empty());
  EXPECT_FALSE(listed.value[0].Name.empty());
}

// Integers are read at their VARIANT width and taken as their CIM type: WMI hands a uint32
// over in a VT_I4, so its top bit is not a sign.
TEST(ComValues, IntegersFollowTheirCimType) {
  struct Case {
    const char* name;
    VARTYPE vt;
    std::int64_t raw;
    CIMTYPE cim;
    Value want;
  };
  const Case cases[] = {
      {"uint32 with the top bit set", VT_I4, -1, CIM_UINT32, Value::UInt(4294967295u)},
      {"uint32 of 2^31", VT_I4, INT32_MIN, CIM_UINT32, Value::UInt(2147483648u)},
      {"sint32 stays signed", VT_I4, INT32_MIN, CIM_SINT32, Value::Int(INT32_MIN)},
      {"uint16 in a VT_I4", VT_I4, 65535, CIM_UINT16, Value::UInt(65535)},
      {"uint8", VT_UI1, 200, CIM_UINT8, Value::UInt(200)},
      {"sint8 in a VT_I2", VT_I2, -5, CIM_SINT8, Value::Int(-5)},
      {"char16 in a VT_I2: a code unit, not a sign", VT_I2, -1, CIM_CHAR16, Value::UInt(65535)},
      {"unknown CIM type: the VARIANT decides", VT_I4, -7, 0, Value::Int(-7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_I4) v.lVal = static_cast<LONG>(c.raw);
    if (c.vt == VT_I2) v.iVal = static_cast<SHORT>(c.raw);
    if (c.vt == VT_UI1) v.bVal = static_cast<BYTE>(c.raw);
    auto got = ValueFromVariant(v, c.cim);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->kind, c.want.kind);
    EXPECT_EQ(got->integer, c.want.integer);
    EXPECT_EQ(got->unsigned_integer, c.want.unsigned_integer);
  }

  // An array of uint32 in VT_I4 elements: decimal texts of the unsigned values.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(array, nullptr);
  LONG index = 0;
  LONG value = -1;
  ASSERT_TRUE(SUCCEEDED(SafeArrayPutElement(array, &index, &value)));
  index = 1;
  value = 7;
  ASSERT_TRUE(SUCCEEDED(SafeArrayPutElement(array, &index, &value)));
  VARIANT list;
  VariantInit(&list);
  list.vt = VT_ARRAY | VT_I4;
  list.parray = array;
  auto got = ValueFromVariant(list, CIM_UINT32 | CIM_FLAG_ARRAY);
  VariantClear(&list);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->texts, (std::vector<std::string>{"4294967295", "7"}));
}

// The namespace is connected once and kept: the same query in one namespace, however it is
// written, gives the same rows every time. (A class whose rows do not change while the test
// runs: the process list does, with every program the other tests start.)
TEST_F(ComWmi, RepeatedQueriesReuseTheNamespace) {
  const char* query = "SELECT Caption, SerialNumber FROM Win32_OperatingSystem";
  const auto text_of = [](const std::vector<Row>& rows, const char* name) {
    const Value* value = rows.empty() ? nullptr : rows[0].Find(name);
    return value != nullptr && value->kind == Value::Kind::kString ? value->text : std::string("<none>");
  };
  auto first = SessionQuery("root\\cimv2", query);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_EQ(first->size(), 1u);
  ASSERT_NE(text_of(*first, "Caption"), "<none>");
  for (const char* ns : {"root\\cimv2", "ROOT\\CIMV2", "", "root\\cimv2"}) {
    SCOPED_TRACE(ns);
    auto again = SessionQuery(ns, query);
    ASSERT_TRUE(again.ok()) << again.error().Text();
    ASSERT_EQ(again->size(), first->size());
    EXPECT_EQ(text_of(*again, "Caption"), text_of(*first, "Caption"));
    EXPECT_EQ(text_of(*again, "SerialNumber"), text_of(*first, "SerialNumber"));
  }
  // A namespace that fails is not kept as if connected: it fails the same way again.
  for (int i = 0; i < 2; ++i) {
    auto missing = SessionQuery("root\\nosuch", "SELECT Name FROM Win32_Process");
    ASSERT_FALSE(missing.ok());
    ASSERT_NE(missing.error().As<WmiError>(), nullptr);
    EXPECT_EQ(missing.error().As<WmiError>()->kind(), FailureKind::kInvalidNamespace);
  }
}

// The client ends a query whose deadline has passed by itself, with the time-out error, and
// serves the next query normally.
TEST(ComClientDeadline, APassedDeadlineEndsTheQueryWithATimeOut) {
  auto client = NewPlatformQueryClient();
  ASSERT_TRUE(client.ok()) << client.error().Text();
  (*client)->SetQueryDeadline(QueryClock::now() - std::chrono::milliseconds(1), std::chrono::seconds(5));
  QueryRows late = (*client)->Read("root\\cimv2", "SELECT Name FROM Win32_Process");
  ASSERT_FALSE(late.error.ok());
  EXPECT_TRUE(IsFailure(late.error, FailureKind::kTimedOut));
  EXPECT_EQ(late.error.Text(), "WMI query in namespace root\\cimv2 did not finish within 5s: SELECT Name FROM Win32_Process");
  EXPECT_TRUE(late.value.empty());

  (*client)->SetQueryDeadline(QueryClock::now() + std::chrono::seconds(30), std::chrono::seconds(30));
  QueryRows in_time = (*client)->Read("root\\cimv2", "SELECT Name FROM Win32_Process");
  EXPECT_TRUE(in_time.error.ok()) << in_time.error.Text();
  EXPECT_FALSE(in_time.value.empty());
  // Without a deadline from a session the default applies.
  EXPECT_TRUE((*client)->Read("", "SELECT Name FROM Win32_Process").error.ok());
}

// Over a session whose deadline is shorter than any query can take, every query fails with the
// time-out (the client's own, or the session's for a worker it abandons), and a session with
// the default deadline answers.
TEST(ComClientDeadline, ASessionWithATinyDeadlineTimesOutEveryQuery) {
  auto session = Session::Open([] { return NewPlatformQueryClient(); }, SessionOptions{std::chrono::milliseconds(1), 8});
  ASSERT_TRUE(session.ok()) << session.error().Text();
  for (int i = 0; i < 3; ++i) {
    auto rows = (*session)->Query("root\\cimv2", "SELECT Name FROM Win32_Process");
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(IsFailure(rows.error(), FailureKind::kTimedOut) ||
                rows.error().Text().rfind("WMI is not answering", 0) == 0)
        << rows.error().Text();
  }
  // Abandoned workers end by themselves once their call returns.
  for (int i = 0; i < 500 && (*session)->StuckWorkers() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ((*session)->StuckWorkers(), 0u);
  auto healthy = Session::Open([] { return NewPlatformQueryClient(); });
  ASSERT_TRUE(healthy.ok());
  EXPECT_TRUE((*healthy)->Query("root\\cimv2", "SELECT Name FROM Win32_Process").ok());
}

}  // namespace
}  // namespace hv::wmi
