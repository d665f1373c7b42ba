#include "src/repositories/bulk_wmi_repo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/util/env.h"
#include "sim/generator.h"
#include "src/config/config.h"
#include "src/config/key_store.h"
#include "tests/src/repositories/bulk_env.h"

namespace hv::testing {
namespace {

using Json = nlohmann::ordered_json;

// Values that the in-memory match must treat exactly as WQL does: LIKE wildcards, quotes,
// back-slashes, case.
const char* kHostDoc = R"({
  "hostName": "HV01",
  "wmi": {
    "root\\virtualization\\v2": {
      "Msvm_VirtualEthernetSwitch": {
        "properties": ["Name", "ElementName", "Status"],
        "instances": [
          {"Name": "sw_1", "ElementName": "underscore", "Status": "OK"},
          {"Name": "swx1", "ElementName": "x", "Status": "OK"},
          {"Name": "SW%2", "ElementName": "percent", "Status": "OK"},
          {"Name": "a'b", "ElementName": "quote", "Status": "OK"},
          {"Name": "c\\d", "ElementName": "backslash", "Status": "OK"},
          {"Name": "", "ElementName": "empty", "Status": "OK"},
          {"Name": "sw_1", "ElementName": "second", "Status": "Degraded"},
          {"Name": "@Z[`z{ and more", "ElementName": "the letters' neighbours", "Status": "OK"},
          {"ElementName": "no name", "Status": "OK"}
        ]
      },
      "Msvm_EthernetSwitchPortVlanSettingData": {
        "properties": ["InstanceID", "AccessVlanId"],
        "instances": [
          {"InstanceID": "Microsoft:PORT_1\\vlan", "AccessVlanId": 10},
          {"InstanceID": "Microsoft:PORTx1\\vlan", "AccessVlanId": 11},
          {"InstanceID": "Microsoft:port%1\\vlan", "AccessVlanId": 12},
          {"InstanceID": "Microsoft:[ab]\\vlan", "AccessVlanId": "13"},
          {"InstanceID": "Microsoft:bad\\vlan", "AccessVlanId": "not a number"}
        ]
      },
      "Msvm_ReplicationSettingData": {
        "properties": ["InstanceID", "ElementName", "ReplicationInterval", "PrimaryHostSystem", "RecoveryHostSystem",
                       "RecoveryServerPortNumber", "AuthenticationType"],
        "instances": [
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-123456789ABC", "ElementName": "upper"},
          {"InstanceID": "Microsoft:5c1e4f2a-0b3c-4d5e-8f90-123456789abc\\0", "ElementName": "lower"},
          {"InstanceID": "Microsoft:11111111-2222-3333-4444-555555555555\\5C1E4F2A-0B3C-4D5E-8F90-123456789ABC",
           "ElementName": "second of two"},
          {"InstanceID": "Microsoft:11111111-2222-3333-4444-555555555555", "ElementName": "other"},
          {"InstanceID": "5C1E4F2A-0B3C-4D5E-8F90-123456789ABC5C1E4F2A-0B3C-4D5E-8F90-123456789ABC",
           "ElementName": "twice"},
          {"InstanceID": "G0000000-0000-0000-0000-5C1E4F2A-0B3C-4D5E-8F90-123456789ABC",
           "ElementName": "after a GUID's shape with a letter beyond F"},
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-123456789:BC", "ElementName": "a colon among the digits"},
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8/90-123456789ABC", "ElementName": "a slash among the digits"},
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-12345678@ABC", "ElementName": "an at sign among the digits"},
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-12345678`ABC", "ElementName": "a grave accent among the digits"},
          {"InstanceID": "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-123456789GBC", "ElementName": "a G among the digits"},
          {"InstanceID": 7, "ElementName": "a number"},
          {"ElementName": "no id"}
        ]
      },
      "Msvm_SyntheticEthernetPortSettingData": {
        "properties": ["Address", "InstanceID", "Connection"],
        "instances": [
          {"Address": "", "InstanceID": "empty", "Connection": ["z"]},
          {"Address": "00155D000001", "InstanceID": "a", "Connection": ["x"]},
          {"Address": 155, "InstanceID": "b", "Connection": ["y"]}
        ]
      }
    },
    "root\\virtualization": {
      "Msvm_VLANEndpointSettingData": {
        "properties": ["ElementName", "AccessVLAN"],
        "instances": [
          {"ElementName": "port \"one\"", "AccessVLAN": 5},
          {"ElementName": "port two", "AccessVLAN": 6},
          {"ElementName": "it's", "AccessVLAN": 7}
        ]
      }
    }
  }
})";

struct Pair {
  // The logs come first: the repositories below are made with them.
  std::shared_ptr<RecordingLog> per_vm_log = std::make_shared<RecordingLog>();
  std::shared_ptr<RecordingLog> bulk_log = std::make_shared<RecordingLog>();
  std::shared_ptr<CountingClient> per_vm_client, bulk_client;
  std::shared_ptr<repositories::WMIRepo> per_vm;
  std::shared_ptr<repositories::BulkWMIRepo> bulk;
  explicit Pair(std::shared_ptr<const sim::Host> host)
      : per_vm_client(std::make_shared<CountingClient>(host)), bulk_client(std::make_shared<CountingClient>(host)),
        per_vm(repositories::NewWMIRepo(per_vm_log, "t", per_vm_client)),
        bulk(repositories::NewBulkWMIRepo(bulk_log, "t", bulk_client)) {}
};

std::shared_ptr<const sim::Host> OddHost() {
  auto host = sim::Host::Parse(kHostDoc, "odd values");
  EXPECT_TRUE(host.ok()) << host.error().Text();
  return *host;
}

template <class R>
void ExpectSameResult(const repositories::QueryResult<R>& want, const repositories::QueryResult<R>& got,
                      const std::string& what) {
  EXPECT_EQ(want.value, got.value) << what;
  EXPECT_EQ(want.error.Text(), got.error.Text()) << what;
  EXPECT_EQ(want.error.code(), got.error.code()) << what;
}

TEST(BulkRepo, EqualityTakesTheArgumentAsTheQueryWouldRead_It) {
  Pair p(OddHost());
  // Equality: "_" and "%" are plain characters, case does not count, a back-slash escapes,
  // a quote or a trailing back-slash makes the text invalid WQL (the query's own error).
  // An escaped character compares as itself, letters beyond ASCII go to the query.
  for (const std::string arg : {"sw_1", "SW_1", "Sw_1", "swx1", "sw%2", "c\\\\d", "c\\d", "", "a'b", "c\\", "nothing",
                                "sw\\_1", "SW\\%2", "a\\'b", "\\a\\'\\B", "sw_1\xc3\xa9", "\xc3\xa9",
                                // The characters next to the letters' ranges fold to nothing else.
                                "@z[`Z{ AND MORE", "`z[`z{ and more", "@z{`z{ and more", "@Y[`z{ and more",
                                "@Z[@z{ and more", "@Z[`z[ and more"}) {
    ExpectSameResult(p.per_vm->GetMsvm_VirtualEthernetSwitch(arg), p.bulk->GetMsvm_VirtualEthernetSwitch(arg),
                     "switch " + arg);
  }
}

TEST(BulkRepo, LikeMatchesAsWqlIncludingWildcardsAndUnreadableRows) {
  Pair p(OddHost());
  // "_", "%" and "[..]" in the argument are wildcards; a row whose value does not convert
  // fails the query only when it is selected ("bad"), then the fallback namespace is tried.
  // An escaped wildcard is still one; an escaped plain character is itself.
  for (const std::string arg : {"PORT_1", "portx1", "port%1", "[ab]", "PORT", "bad", "vlan", "", "zzz", "x'y",
                                "PORT\\_1", "\\PORTx1", "port\\%1", "PORTx1\\", "port\xc3\xa9", "x\\'y"}) {
    ExpectSameResult(p.per_vm->GetVLANv2(arg), p.bulk->GetVLANv2(arg), "vlan " + arg);
  }
}

TEST(BulkRepo, LikeFindsIdentifiersInAnyCaseAndPlaceAndTextWithoutOne) {
  Pair p(OddHost());
  // An argument holding a whole GUID is looked up by it (any case, among several GUIDs of a
  // key, a key holding it twice); one without a whole GUID is looked for in every row.
  for (const std::string arg : {"5C1E4F2A-0B3C-4D5E-8F90-123456789ABC", "5c1e4f2a-0b3c-4d5e-8f90-123456789abc",
                                "Microsoft:5C1E4F2A-0B3C-4D5E-8F90-123456789ABC", "4F2A-0B3C",
                                "555555555555\\5C1E", "11111111-2222-3333-4444-555555555555",
                                "00000000-0000-0000-0000-000000000000", "Microsoft:", "7",
                                // A whole GUID and texts one edit away from one.
                                "5C1E4F2A-0B3C-4D5E-8F90-123456789ABD", "5C1E4F2A-0B3C-4D5E-8F90-123456789AB",
                                "C1E4F2A-0B3C-4D5E-8F90-123456789ABC", "5C1E4F2A-0B3C-4D5E-8F90-123456789ABC5",
                                "x5C1E4F2A-0B3C-4D5E-8F90-123456789ABC", "5C1E4F2A-0B3C-4D5E-8F90x123456789ABC",
                                "5C1E4F2A-0B3C-4D5E-8F90-123456789ABC\\\\0", "5c1e4f2a-0b3c-4d5e-8f90-123456789abc\\0",
                                "\\5C1E4F2A-0B3C-4D5E-8F90-123456789ABC",
                                // The characters next to the digits' ranges, in place of a digit.
                                "5C1E4F2A-0B3C-4D5E-8F90-123456789:BC", "5C1E4F2A-0B3C-4D5E-8/90-123456789ABC",
                                "5C1E4F2A-0B3C-4D5E-8F90-12345678@ABC", "5C1E4F2A-0B3C-4D5E-8F90-12345678`ABC",
                                "5C1E4F2A-0B3C-4D5E-8F90-123456789GBC", "5C1E4F2A-0B3C-4D5E-8F90-123456789gBC"}) {
    ExpectSameResult(p.per_vm->GetMsvm_ReplicationSettingData(arg), p.bulk->GetMsvm_ReplicationSettingData(arg),
                     "replication settings " + arg);
  }
  EXPECT_EQ(p.bulk_client->queries, 1);  // all of them from one bulk read
}

TEST(BulkRepo, QuotedNamesAndNumbersGoThroughTheQueryWhenTheyMust) {
  Pair p(OddHost());
  for (const std::string arg : {"\"port \\\"one\\\"\"", "\"PORT \\\"ONE\\\"\"", "\"PORT TWO\"", "'port two'", "\"it's\"",
                                "'it\\'s'", "'IT\\'S'", "", "\"unterminated", "\"a\"b\"", "port two", "\"port two\\\"",
                                "\"port tw\xc3\xb6\""}) {
    ExpectSameResult(p.per_vm->GetVLANv1(arg), p.bulk->GetVLANv1(arg), "vlan v1 " + arg);
  }
  // A number in the compared property may equal a text that reads as one.
  // The first row's key is empty.
  for (const std::string arg : {"00155D000001", "155", "0155", ""}) {
    ExpectSameResult(p.per_vm->GetNetworkPortSettingData(arg), p.bulk->GetNetworkPortSettingData(arg),
                     "port setting " + arg);
  }
}

TEST(BulkRepo, EachQueryTextRunsOncePerReportAndAMissingNamespaceIsNotAskedAgain) {
  Pair p(OddHost());
  for (int i = 0; i < 3; ++i) {
    (void)p.bulk->GetMsvm_VirtualEthernetSwitch("sw_1");
    (void)p.bulk->GetMsvm_VirtualEthernetSwitch("swx1");
    (void)p.bulk->GetMsvm_VirtualEthernetSwitch("a'b");  // its own (failing) query, in both namespaces
  }
  EXPECT_EQ(p.bulk_client->queries, 3);  // the bulk read, then "a'b" in v2 and in v1
  (void)p.bulk->GetMsvm_VirtualEthernetSwitch("caf\xc3\xa9");  // not ASCII: its own query
  EXPECT_EQ(p.bulk_client->queries, 4);
  (void)p.bulk->GetMsvm_VirtualEthernetSwitch("caf\xc3\xa9");
  EXPECT_EQ(p.bulk_client->queries, 4);
  // The legacy namespace holds no memory class; v2 is there: the bulk read fails in both.
  (void)p.bulk->GetMsvmMemorySettingData("vm1");
  (void)p.bulk->GetMsvmMemorySettingData("vm2");
  EXPECT_EQ(p.bulk_client->queries, 6);

  // A listing of the machines starts a new report: everything is read afresh.
  (void)p.bulk->GetMsvmComputerSystem();
  (void)p.bulk->GetMsvm_VirtualEthernetSwitch("sw_1");
  EXPECT_EQ(p.bulk_client->queries, 9);  // the listing in v2 (no class) and v1, the switch read
  p.bulk->Release();
  (void)p.bulk->GetMsvm_VirtualEthernetSwitch("sw_1");
  EXPECT_EQ(p.bulk_client->queries, 10);
}

TEST(BulkRepo, AMissingNamespaceFailsEveryLaterQueryInItWithoutAsking) {
  sim::GeneratorOptions options;
  options.vm_count = 3;
  options.current_namespace = false;
  options.legacy_namespace = true;
  auto host = sim::GenerateHost(options);
  ASSERT_TRUE(host.ok());
  Pair p(*host);
  auto vms = p.bulk->GetMsvmComputerSystem();
  ASSERT_TRUE(vms.error.ok());
  ASSERT_EQ(vms.value.size(), 3u);
  const int after_listing = p.bulk_client->queries;
  EXPECT_EQ(after_listing, 2);
  // Current namespace only: the error of the missing namespace, as the query would give it.
  for (const auto& vm : vms.value) {
    ExpectSameResult(p.per_vm->GetMsvmStorageAllocationSettingData(vm.Name),
                     p.bulk->GetMsvmStorageAllocationSettingData(vm.Name), vm.Name);
  }
  EXPECT_EQ(p.bulk_client->queries, after_listing);
}

// The simulated host's client whose queries containing a marker fail, the first `failures`
// times, with an error that has nothing to do with the class (a provider that failed once).
class FlakyClient final : public wmi::QueryClient {
 public:
  FlakyClient(std::shared_ptr<const sim::Host> host, std::string marker, int failures)
      : inner_(std::move(host), [](std::chrono::steady_clock::time_point) {}),
        marker_(std::move(marker)),
        failures_(failures) {}
  Result<std::vector<wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    ++queries;
    if (wql.find(marker_) != std::string_view::npos && failures_ > 0) {
      --failures_;
      return Error("Generic failure");
    }
    return inner_.Query(wmi_namespace, wql);
  }
  int queries = 0;

 private:
  sim::SimQueryClient inner_;
  std::string marker_;
  int failures_;
};

TEST(BulkRepo, AFailedQueryRunsAgainAsItWouldPerMachine) {
  // Each case asks the same question three times, in both modes; the question's query fails
  // its first runs. The answers must be the same, and in bulk mode every failed run is run
  // again while a success or a missing class or namespace is not.
  sim::GeneratorOptions options;
  options.vm_count = 2;
  auto generated = sim::GenerateHost(options);  // current namespace only
  ASSERT_TRUE(generated.ok());
  struct Case {
    const char* what;
    std::shared_ptr<const sim::Host> host;
    const char* marker;
    int failures;
    // Asks both repositories, expects the same result; true when the per-machine one succeeded.
    std::function<bool(repositories::WMIRepo& per_vm, repositories::WMIRepo& bulk, const std::string& what)> ask;
    int bulk_queries;
  };
  auto both = [](auto question) {
    return [question](repositories::WMIRepo& per_vm, repositories::WMIRepo& bulk, const std::string& what) {
      auto want = question(per_vm);
      ExpectSameResult(want, question(bulk), what);
      return want.error.ok();
    };
  };
  // A wildcard in the pattern: the query's own text, both runs in v2.
  auto vlan = both([](repositories::WMIRepo& repo) { return repo.GetVLANv2("PORT_1"); });
  // Not ASCII: the query's own text, in v2, then in v1 (which holds no switch class).
  auto switch_named =
      both([](repositories::WMIRepo& repo) { return repo.GetMsvm_VirtualEthernetSwitch("caf\xc3\xa9"); });
  // No condition: the bulk read is the query itself, in v2, then in v1 (missing).
  auto host_system = both([](repositories::WMIRepo& repo) { return repo.GetMsvmComputerSystemForHost(); });
  const Case cases[] = {
      {"vlan, the first run fails", OddHost(), "PORT_1", 1, vlan, 2},
      {"vlan, the first call fails", OddHost(), "PORT_1", 2, vlan, 3},
      {"vlan, two calls fail", OddHost(), "PORT_1", 4, vlan, 5},
      {"switch, the first run fails", OddHost(), "caf", 1, switch_named, 3},
      {"host system, the first run fails", *generated, "Hosting Computer System", 1, host_system, 3},
  };
  for (const Case& c : cases) {
    auto per_vm_client = std::make_shared<FlakyClient>(c.host, c.marker, c.failures);
    auto bulk_client = std::make_shared<FlakyClient>(c.host, c.marker, c.failures);
    auto log = std::make_shared<RecordingLog>();
    auto per_vm = repositories::NewWMIRepo(log, "t", per_vm_client);
    auto bulk = repositories::NewBulkWMIRepo(log, "t", bulk_client);
    bool some_succeeded = false;
    for (int call = 0; call < 3; ++call) {
      const bool ok = c.ask(*per_vm, *bulk, Sprintf("%s, call %d", c.what, call));
      some_succeeded = some_succeeded || ok;
    }
    EXPECT_TRUE(some_succeeded) << c.what;  // a failure kept for good would hide it
    EXPECT_EQ(bulk_client->queries, c.bulk_queries) << c.what;
  }
}

// A query of every property reads, in bulk, only what its record maps; a class that lacks
// one of those properties is read whole instead, so that its mapping fails as the
// per-machine query's does.
TEST(BulkRepo, AReadOfEveryPropertyNarrowsToTheRecordUnlessTheClassLacksAField) {
  auto host = sim::Host::Parse(R"({
    "hostName": "HV01",
    "wmi": {"root\\virtualization\\v2": {
      "Msvm_HeartbeatComponentSettingData": {
        "properties": ["InstanceID", "ElementName", "EnabledState", "Caption", "Description"],
        "instances": [
          {"InstanceID": "Microsoft:VM1\\hb", "ElementName": "Heartbeat", "EnabledState": 2, "Caption": "c"},
          {"InstanceID": "Microsoft:VM2\\hb", "ElementName": "Heartbeat", "EnabledState": 3}
        ]
      },
      "Msvm_VssComponentSettingData": {
        "properties": ["InstanceID", "ElementName", "Caption"],
        "instances": [{"InstanceID": "Microsoft:VM1\\vss", "ElementName": "Backup"}]
      }
    }}
  })", "integration services");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  Pair p(*host);
  for (const std::string vm : {"VM1", "VM2", "VM3"}) {
    ExpectSameResult(p.per_vm->GetMsvmIntegrationServices(vm), p.bulk->GetMsvmIntegrationServices(vm), vm);
  }
  EXPECT_EQ(LogLines(*p.per_vm_log), LogLines(*p.bulk_log));
  // The heartbeat class read once; the class without EnabledState twice (its narrow read is
  // refused); the four classes the host lacks once each, and the legacy namespace, which the
  // host lacks, once.
  EXPECT_EQ(p.bulk_client->queries, 1 + 2 + 4 + 1);
}

TEST(CollectionMode, ReadFromTheFileAndOverriddenByTheEnvironment) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / "hv_bulk_collection_mode.json";
  auto load = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    config::KeyStore::Global().Reset();
    config::Config cfg;
    Error err = cfg.LoadConfig(path.string());
    EXPECT_TRUE(err.ok()) << err.Text();
    return cfg.CollectionMode;
  };
  const std::string base = R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/d"})";
  EXPECT_EQ(load(base + "}"), "");
  EXPECT_EQ(load(base + R"(, "COLLECTIONMODE": "perVM"})"), "perVM");
  ASSERT_TRUE(util::SetEnv("HP_COLLECTIONMODE", "bulk").ok());
  EXPECT_EQ(load(base + R"(, "collectionMode": "perVM"})"), "bulk");
  EXPECT_EQ(load(base + "}"), "");  // the environment cannot add a key the file lacks
  (void)util::UnsetEnv("HP_COLLECTIONMODE");
  config::KeyStore::Global().Reset();
  fs::remove(path);
}

}  // namespace
}  // namespace hv::testing
