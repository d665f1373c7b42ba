#include "sim/win32/wmi_provider.h"

#include <gtest/gtest.h>

#include <wbemidl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "lib/process/process.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"
#include "lib/wmi/client.h"
#include "lib/wmi/win32/com_ptr.h"
#include "sim/host.h"
#include "sim/provider_wire.h"
#include "sim/wql.h"
#include "tests/sim/host/cim_type_cases.h"
#include "tests/sim/host/misbehaving_fixture.h"
#include "tests/support/programs.h"

namespace hv::sim {
namespace {

using testing::CimTypeCases;
using testing::Describe;

// A fixture in a file of its own, removed with this.
class FixtureFile {
 public:
  explicit FixtureFile(std::string_view text) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    static int serial = 0;
    path_ = win32::Narrow(folder) + "hv-wmi-provider-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(serial++) + ".json";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~FixtureFile() { DeleteFileW(win32::Widen(path_).c_str()); }
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::wstring SimHostProgram() { return win32::Widen(hv::testing::ProgramPath("hv-wmi-simhost")); }

// A provider host process serving a fixture file.
std::shared_ptr<ProviderProcess> ProviderFor(const FixtureFile& fixture) {
  return std::make_shared<ProviderProcess>(SimHostProgram(), std::vector<std::string>{"--host", fixture.path()});
}

// The provider registered for the WMI locator class in this process (the class object
// table, which CoCreateInstance consults before the registry), so the plugin's own COM
// client reaches it as it reaches WMI; the fixture is served by a provider host process, as
// in a test prefix.
class SimulatedWmi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    CoUninitialize();
  }

  void Serve(std::string_view fixture) {
    auto host = Host::Parse(fixture);
    ASSERT_TRUE(host.ok()) << host.error().Text();
    host_ = *host;
    fixture_ = std::make_unique<FixtureFile>(fixture);
    ServeFrom(ProviderFor(*fixture_));
  }

  void ServeFrom(std::shared_ptr<ProviderProcess> provider) {
    provider_ = provider;
    IClassFactory* factory = NewLocatorFactory(std::move(provider));
    const HRESULT hr = CoRegisterClassObject(CLSID_WbemLocator, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                             &cookie_);
    factory->Release();
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  }

  // ConnectServer of a namespace through a fresh locator.
  HRESULT Connect(const wchar_t* wmi_namespace) {
    win32::ComPtr<IWbemLocator> locator;
    const HRESULT made =
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid());
    if (FAILED(made)) return made;
    win32::ComPtr<IWbemServices> services;
    return locator->ConnectServer(win32::Bstr(wmi_namespace).get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  services.Put());
  }

  std::unique_ptr<wmi::QueryClient> Client() {
    auto client = wmi::NewPlatformQueryClient();
    EXPECT_TRUE(client.ok()) << client.error().Text();
    return client.ok() ? std::move(client).value() : nullptr;
  }

  std::shared_ptr<const Host> host_;
  std::unique_ptr<FixtureFile> fixture_;
  std::shared_ptr<ProviderProcess> provider_;
  DWORD cookie_ = 0;
};

// Each CIM type reaches the COM client's row as the simulated platform of the other builds
// reads it, and as the table of cases says WMI hands it over.
TEST_F(SimulatedWmi, EachCimTypeReadsAsOnTheSimulatedPlatform) {
  ASSERT_NO_FATAL_FAILURE(Serve(testing::CimTypeFixture()));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  auto com_rows = client->Query("root\\probe", "SELECT * FROM Probe");
  ASSERT_TRUE(com_rows.ok()) << com_rows.error().Text();
  auto sim_rows = SimQueryClient(host_).Query("root\\probe", "SELECT * FROM Probe");
  ASSERT_TRUE(sim_rows.ok()) << sim_rows.error().Text();
  ASSERT_EQ(com_rows->size(), 1u);
  ASSERT_EQ(sim_rows->size(), 1u);
  ASSERT_EQ((*com_rows)[0].columns()->names().size(), CimTypeCases().size());
  for (const testing::CimTypeCase& c : CimTypeCases()) {
    const wmi::Value* com = (*com_rows)[0].Find(c.property);
    const wmi::Value* sim = (*sim_rows)[0].Find(c.property);
    ASSERT_NE(com, nullptr) << c.property;
    ASSERT_NE(sim, nullptr) << c.property;
    EXPECT_EQ(Describe(*com), Describe(c.read)) << c.property << " (" << c.cim_type << " " << c.json << ")";
    EXPECT_EQ(Describe(*com), Describe(*sim)) << c.property;
  }
}

// The VARIANT forms and CIM types on the wire, read through the raw interfaces: what the
// COM client's conversions rely on.
TEST_F(SimulatedWmi, ObjectsCarryWmiVariantFormsAndCimTypes) {
  ASSERT_NO_FATAL_FAILURE(Serve(testing::CimTypeFixture()));
  win32::ComPtr<IWbemLocator> locator;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid()),
            S_OK);
  win32::ComPtr<IWbemServices> services;
  ASSERT_EQ(locator->ConnectServer(win32::Bstr(L"\\\\.\\ROOT\\Probe").get(), nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, services.Put()),
            S_OK);
  EXPECT_EQ(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            S_OK);
  win32::ComPtr<IEnumWbemClassObject> rows;
  ASSERT_EQ(services->ExecQuery(win32::Bstr(L"WQL").get(), win32::Bstr(L"SELECT * FROM probe").get(),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.Put()),
            S_OK);
  IWbemClassObject* batch[4] = {};
  ULONG returned = 0;
  ASSERT_EQ(rows->Next(WBEM_INFINITE, 4, batch, &returned), static_cast<HRESULT>(WBEM_S_FALSE));  // fewer than asked: the end
  ASSERT_EQ(returned, 1u);
  win32::ComPtr<IWbemClassObject> row;
  *row.Put() = batch[0];
  EXPECT_EQ(rows->Next(0, 4, batch, &returned), static_cast<HRESULT>(WBEM_S_FALSE));
  EXPECT_EQ(returned, 0u);

  struct Case {
    const wchar_t* property;
    VARTYPE vt;
    CIMTYPE cim;
  } cases[] = {
      {L"U8", VT_UI1, CIM_UINT8},        {L"S8", VT_I2, CIM_SINT8},
      {L"U16", VT_I4, CIM_UINT16},       {L"S16", VT_I2, CIM_SINT16},
      {L"C16", VT_I2, CIM_CHAR16},       {L"U32High", VT_I4, CIM_UINT32},
      {L"S32", VT_I4, CIM_SINT32},       {L"U64", VT_BSTR, CIM_UINT64},
      {L"S64", VT_BSTR, CIM_SINT64},     {L"R32", VT_R4, CIM_REAL32},
      {L"R64", VT_R8, CIM_REAL64},       {L"Bool", VT_BOOL, CIM_BOOLEAN},
      {L"Time", VT_BSTR, CIM_DATETIME},  {L"Ref", VT_BSTR, CIM_REFERENCE},
      {L"Null", VT_NULL, CIM_UINT32},    {L"U16s", VT_ARRAY | VT_I4, CIM_UINT16 | CIM_FLAG_ARRAY},
      {L"U8s", VT_ARRAY | VT_UI1, CIM_UINT8 | CIM_FLAG_ARRAY},
      {L"S64s", VT_ARRAY | VT_BSTR, CIM_SINT64 | CIM_FLAG_ARRAY},
      {L"Bools", VT_ARRAY | VT_BOOL, CIM_BOOLEAN | CIM_FLAG_ARRAY},
      {L"Strs", VT_ARRAY | VT_BSTR, CIM_STRING | CIM_FLAG_ARRAY},
      {L"AnyInt", VT_I4, CIM_SINT32},    {L"AnyBig", VT_BSTR, CIM_SINT64},
      {L"__CLASS", VT_BSTR, CIM_STRING},
  };
  for (const Case& c : cases) {
    win32::Variant value;
    CIMTYPE cim = 0;
    ASSERT_EQ(row->Get(c.property, 0, value.Put(), &cim, nullptr), S_OK);
    EXPECT_EQ(value.get().vt, c.vt) << win32::Narrow(c.property);
    EXPECT_EQ(cim, c.cim) << win32::Narrow(c.property);
  }
  win32::Variant value;
  ASSERT_EQ(row->Get(L"U32High", 0, value.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(value.get().lVal, -1);  // a uint32 at or above 2^31 arrives negative
  ASSERT_EQ(row->Get(L"__CLASS", 0, value.Put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(value.get().bstrVal), L"Probe");
  EXPECT_EQ(row->Get(L"NoSuchProperty", 0, value.Put(), nullptr, nullptr), static_cast<HRESULT>(WBEM_E_NOT_FOUND));

  win32::ComPtr<IWbemClassObject> definition;
  ASSERT_EQ(services->GetObject(win32::Bstr(L"PROBE").get(), 0, nullptr, definition.Put(), nullptr), S_OK);
  win32::SafeArray names;
  ASSERT_EQ(definition->GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, names.Put()), S_OK);
  LONG upper = -1;
  SafeArrayGetUBound(names.get(), 1, &upper);
  EXPECT_EQ(upper + 1, static_cast<LONG>(CimTypeCases().size()));
  EXPECT_EQ(services->GetObject(win32::Bstr(L"Nope").get(), 0, nullptr, definition.Put(), nullptr),
            static_cast<HRESULT>(WBEM_E_NOT_FOUND));
}

using testing::kMisbehavingFixture;

// The fixture's failures arrive as the HRESULTs WMI returns, and the client names them so.
TEST_F(SimulatedWmi, FailuresArriveAsWbemStatusCodes) {
  ASSERT_NO_FATAL_FAILURE(Serve(kMisbehavingFixture));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* ns;
    const char* wql;
    wmi::FailureKind kind;
    std::uint32_t hresult;
    bool reading;  // failed while reading rows, not at once
  } cases[] = {
      {"root\\missing", "SELECT * FROM Good", wmi::FailureKind::kInvalidNamespace, 0x8004100E, false},
      {"root\\t", "SELECT * FROM Nope", wmi::FailureKind::kInvalidClass, 0x80041010, false},
      {"root\\t", "SELECT Nope FROM Good", wmi::FailureKind::kInvalidQuery, 0x80041017, false},
      {"root\\t", "SELECT * FROM Good WHERE", wmi::FailureKind::kInvalidQuery, 0x80041017, false},
      {"root\\t", "SELECT * FROM Broken", wmi::FailureKind::kOther, 0x80041001, true},
      {"root\\t", "SELECT * FROM OneBad", wmi::FailureKind::kOther, 0x80041001, true},
  };
  for (const Case& c : cases) {
    wmi::QueryRows read = client->Read(c.ns, c.wql);
    ASSERT_FALSE(read.error.ok()) << c.wql;
    EXPECT_TRUE(wmi::IsFailure(read.error, c.kind)) << c.wql << ": " << read.error.Text();
    EXPECT_EQ(read.error.code(), OsCode::Hresult(c.hresult)) << c.wql << ": " << read.error.Text();
    EXPECT_EQ(read.reading, c.reading) << c.wql;
  }
  // A row the provider can read, in the same class, still comes.
  auto fine = client->Query("root\\t", "SELECT * FROM OneBad WHERE Name = 'a'");
  ASSERT_TRUE(fine.ok()) << fine.error().Text();
  EXPECT_EQ(fine->size(), 1u);
}

// Next's time-out: a stuck provider ends the query at the client's deadline; a slow one
// answers after some WBEM_S_TIMEDOUT rounds.
TEST_F(SimulatedWmi, SlowAndStuckProvidersMeetTheNextTimeOut) {
  ASSERT_NO_FATAL_FAILURE(Serve(kMisbehavingFixture));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  const std::chrono::milliseconds limit(300);
  client->SetQueryDeadline(wmi::QueryClock::now() + limit, limit);
  auto stuck = client->Query("root\\t", "SELECT * FROM Stuck");
  ASSERT_FALSE(stuck.ok());
  EXPECT_TRUE(wmi::IsFailure(stuck.error(), wmi::FailureKind::kTimedOut)) << stuck.error().Text();
  auto slow = client->Query("root\\t", "SELECT * FROM Slow");  // the default deadline: a minute
  ASSERT_TRUE(slow.ok()) << slow.error().Text();
  EXPECT_EQ(slow->size(), 1u);

  win32::ComPtr<IWbemLocator> locator;
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.PutVoid()),
            S_OK);
  win32::ComPtr<IWbemServices> services;
  ASSERT_EQ(locator->ConnectServer(win32::Bstr(L"root\\t").get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   services.Put()),
            S_OK);
  win32::ComPtr<IEnumWbemClassObject> rows;
  ASSERT_EQ(services->ExecQuery(win32::Bstr(L"WQL").get(), win32::Bstr(L"SELECT * FROM Stuck").get(),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.Put()),
            S_OK);
  IWbemClassObject* batch[1] = {};
  ULONG returned = 7;
  EXPECT_EQ(rows->Next(0, 1, batch, &returned), static_cast<HRESULT>(WBEM_S_TIMEDOUT));
  EXPECT_EQ(returned, 0u);
}

// Rows come in batches of the client's size; every property of the class is in each row,
// the ones the query did not select null.
TEST_F(SimulatedWmi, ManyRowsAndUnselectedProperties) {
  std::string fixture = R"({"wmi": {"root\\t": {"Big": {"properties": ["Name", "Size"], "instances": [)";
  for (int i = 0; i < 150; ++i) fixture += (i ? ", " : "") + std::string(R"({"Name": "n)") + std::to_string(i) + R"(", "Size": 5})";
  fixture += "]}}}}";
  ASSERT_NO_FATAL_FAILURE(Serve(fixture));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  auto rows = client->Query("root\\t", "SELECT Name FROM Big");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 150u);
  EXPECT_EQ(Describe(*(*rows)[149].Find("Name")), "string \"n149\"");
  ASSERT_NE((*rows)[149].Find("Size"), nullptr);
  EXPECT_EQ(Describe(*(*rows)[149].Find("Size")), "null");
}

constexpr char kSmall[] = R"({"hostName": "HV01", "wmi": {"root\\t": {
    "Good": {"properties": ["Name"], "instances": [{"Name": "a"}]}}}})";

std::string ConnectRequest() { return wire::EncodeRequest({wire::RequestKind::kConnect, "", "root\\t"}); }

// A provider host that ends (killed here) fails the call that finds it gone with
// WBEM_E_FAILED, and the next call starts a fresh one.
TEST_F(SimulatedWmi, KilledProviderHostFailsTheCallAndIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(Serve(kSmall));
  ASSERT_EQ(Connect(L"root\\t"), S_OK);
  const DWORD pid = provider_->HostProcessId();
  ASSERT_NE(pid, 0u);
  win32::UniqueHandle host(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(host);
  ASSERT_TRUE(TerminateProcess(host.get(), 9));
  ASSERT_EQ(WaitForSingleObject(host.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(Connect(L"root\\t"), static_cast<HRESULT>(WBEM_E_FAILED));
  EXPECT_EQ(provider_->HostProcessId(), 0u);
  EXPECT_EQ(Connect(L"root\\t"), S_OK);
  EXPECT_NE(provider_->HostProcessId(), 0u);
}

// Hosts that break in each way the front end can meet: each request fails with the reason,
// none waits past the answer limit, and no host is left running.
TEST(ProviderHost, MisbehavingHostsFailTheRequest) {
  const std::wstring echo = win32::Widen(hv::testing::ProgramPath("echo-args"));
  struct Case {
    const char* what;
    std::wstring program;
    std::vector<std::string> args;
    const wchar_t* sleep_ms;  // ECHO_ARGS_SLEEP_MS
    const char* reason;
  } cases[] = {
      {"no such program", win32::Widen(hv::testing::ProgramPath("no-such-simhost")), {}, nullptr, "cannot start"},
      {"ends without answering", echo, {}, nullptr, "ended"},
      // "arg:" read as a frame length: about 980 MB.
      {"answers a frame beyond the limit", echo, {"x"}, nullptr, "beyond the limit"},
      {"never answers", echo, {}, L"120000", "did not answer within 1500 ms"},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"ECHO_ARGS_SLEEP_MS", c.sleep_ms);
    ProviderProcess provider(c.program, c.args, std::chrono::milliseconds(1500));
    auto answer = provider.Ask(ConnectRequest());
    ASSERT_FALSE(answer.ok()) << c.what;
    EXPECT_NE(answer.error().Text().find(c.reason), std::string::npos) << c.what << ": " << answer.error().Text();
    EXPECT_EQ(provider.HostProcessId(), 0u) << c.what;
  }
  SetEnvironmentVariableW(L"ECHO_ARGS_SLEEP_MS", nullptr);
}

// The program of ProviderHostEndsWithItsProgram: starts a provider host, writes its process
// id and waits to be ended.
TEST(ProviderHost, DISABLED_ServesAndWaits) {
  FixtureFile fixture(kSmall);
  auto provider = ProviderFor(fixture);
  auto answer = provider->Ask(ConnectRequest());
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  std::printf("host:%lu\n", static_cast<unsigned long>(provider->HostProcessId()));
  std::fflush(stdout);
  Sleep(120000);
}

// A program that is ended while its provider host runs takes the host with it.
TEST(ProviderHost, ProviderHostEndsWithItsProgram) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  process::SpawnOptions options;
  options.capture_output = true;
  auto program = process::Spawn(win32::Narrow(self),
                                {"--gtest_filter=ProviderHost.DISABLED_ServesAndWaits", "--gtest_also_run_disabled_tests"},
                                options);
  ASSERT_TRUE(program.ok()) << program.error().Text();
  DWORD pid = 0;
  for (int i = 0; i < 600 && pid == 0; ++i) {
    auto ended = (*program)->WaitFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(ended.ok()) << ended.error().Text();
    ASSERT_FALSE(ended->has_value()) << "the program ended: " << (*program)->Stdout() << (*program)->Stderr();
    const std::string& out = (*program)->Stdout();
    const std::size_t at = out.find("host:");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) pid = std::stoul(out.substr(at + 5));
  }
  ASSERT_NE(pid, 0u);
  win32::UniqueHandle host(OpenProcess(SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(host);
  EXPECT_EQ(WaitForSingleObject(host.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // it runs with its program
  ASSERT_TRUE((*program)->Kill().ok());
  ASSERT_TRUE((*program)->Wait().ok());
  EXPECT_EQ(WaitForSingleObject(host.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

}  // namespace
}  // namespace hv::sim
