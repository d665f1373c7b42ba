// The bulk collection mode against the per-machine mode: over generated hosts (current and
// legacy-only namespace layouts, 0 to 500 machines, with failing classes, failing single
// machines and unreadable values injected) and over every hand-made fixture, the inventory
// and relations reports, their log records and their standard output are the same byte for
// byte, while bulk mode runs a bounded number of queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/util/strings.h"
#include "sim/generator.h"
#include "tests/src/repositories/bulk_env.h"

namespace hv::testing {
namespace {

using Json = nlohmann::ordered_json;

// Upper limit on the queries of one bulk inventory run, the same for 1 machine as for 500.
// Relations runs have their own limit of 6 in CompareModes.
constexpr int kQueryBudget = 40;

// The class object of a document, found without regard to case; nullptr when absent.
Json* ClassOf(Json& doc, std::string_view ns, std::string_view cls) {
  // The pointer leads into `doc` itself, so callers edit the document through it. An ordered_json
  // object keeps its members in a vector, so adding or erasing classes can leave an earlier
  // pointer dangling.
  for (auto& [ns_name, classes] : doc["wmi"].items()) {
    if (!util::EqualFoldAscii(ns_name, ns)) continue;
    for (auto& [cls_name, body] : classes.items()) {
      if (util::EqualFoldAscii(cls_name, cls)) return &body;
    }
  }
  return nullptr;
}

constexpr std::string_view kV2 = "root\\virtualization\\v2";
constexpr std::string_view kV1 = "root\\virtualization";

void RemoveClass(Json& doc, std::string_view cls) {
  for (auto& [ns_name, classes] : doc["wmi"].items()) {
    for (auto it = classes.begin(); it != classes.end(); ++it) {
      if (util::EqualFoldAscii(it.key(), cls)) {
        // erase invalidates the iterator, so the loop must end before its ++it runs.
        classes.erase(it);
        break;
      }
    }
  }
}

// Takes the property out of the class's declared list and out of its rows; with one of the two
// left as it was, the document would contradict itself.
void RemoveProperty(Json& doc, std::string_view cls, std::string_view property) {
  for (std::string_view ns : {kV2, kV1}) {
    Json* body = ClassOf(doc, ns, cls);
    if (!body) continue;
    Json kept = Json::array();
    for (const auto& p : (*body)["properties"]) {
      if (!util::EqualFoldAscii(p.get<std::string>(), property)) kept.push_back(p);
    }
    (*body)["properties"] = kept;
    for (auto& inst : (*body)["instances"]) {
      for (auto it = inst.begin(); it != inst.end(); ++it) {
        if (util::EqualFoldAscii(it.key(), property)) {
          inst.erase(it);
          break;
        }
      }
    }
  }
}

// Adds the pattern to the class's failOn list for the property, creating the list on first use. A
// class that does not declare the property is left alone, so a caller can name several candidates,
// as is done for Msvm_VirtualSystemSettingData.
void FailOn(Json& doc, std::string_view cls, const std::string& property, const std::string& pattern) {
  for (std::string_view ns : {kV2, kV1}) {
    Json* body = ClassOf(doc, ns, cls);
    if (!body) continue;
    bool known = false;  // the class has the property
    for (const auto& p : (*body)["properties"]) known = known || util::EqualFoldAscii(p.get<std::string>(), property);
    if (known) (*body)["failOn"][property].push_back(pattern);
  }
}

// Sets `property` to `value` in the rows of the class whose `match` property contains `id`.
void SetWhere(Json& doc, std::string_view cls, std::string_view match, const std::string& id,
              const std::string& property, const Json& value) {
  for (std::string_view ns : {kV2, kV1}) {
    Json* body = ClassOf(doc, ns, cls);
    if (!body) continue;
    for (auto& inst : (*body)["instances"]) {
      for (auto& [k, v] : inst.items()) {
        // The is_string test comes first because get<std::string> throws on a null or a number.
        // Matching by substring lets a bare machine id find an InstanceID that embeds it.
        if (util::EqualFoldAscii(k, match) && v.is_string() &&
            util::ToLowerAscii(v.get<std::string>()).find(util::ToLowerAscii(id)) != std::string::npos) {
          // The assignment may add a member and so move the row's storage under the running
          // iteration; the break must follow it directly.
          inst[property] = value;
          break;
        }
      }
    }
  }
}

// The machine ids of a document, in row order.
std::vector<std::string> MachineIds(Json& doc) {
  std::vector<std::string> ids;
  for (std::string_view ns : {kV2, kV1}) {
    Json* body = ClassOf(doc, ns, "Msvm_ComputerSystem");
    if (!body) continue;
    for (const auto& inst : (*body)["instances"]) {
      if (inst.value("Caption", "") == "Virtual Machine") ids.push_back(inst["Name"].get<std::string>());
    }
    // The first namespace that has the class settles the list, even when it holds no machine, so a
    // host with both namespaces would not give an id twice.
    return ids;
  }
  return ids;
}

// One kind of damage done to a generated document before it is parsed. `apply` edits the document
// in place and gets the ids as they were before the edit.
struct Injection {
  const char* name;
  std::function<void(Json&, const std::vector<std::string>& ids)> apply;
  bool bounded;        // bulk mode stays within the query budget
  const char* shows;  // a text the per-machine log holds when the host has machines
};

const std::vector<Injection>& Injections() {
  static const std::vector<Injection> all = {
      {"none", [](Json&, const auto&) {}, true, ""},
      {"failing classes",
       [](Json& doc, const auto&) {
         RemoveClass(doc, "Msvm_MemorySettingData");
         RemoveClass(doc, "Msvm_ShutdownComponentSettingData");
         RemoveClass(doc, "Msvm_EmulatedEthernetPort");
         RemoveClass(doc, "Msvm_VirtualSystemGlobalSettingData");
         RemoveProperty(doc, "Msvm_EthernetPortAllocationSettingData", "HostResource");
         RemoveProperty(doc, "Msvm_KvpExchangeComponent", "GuestExchangeItems");
         RemoveProperty(doc, "Msvm_LogicalDisk", "Caption");
       },
       true, "unableToFetchMemory"},
      {"failing single machines",
       [](Json& doc, const auto& ids) {
         // Takes every seventh machine from the first on: 50 machines give indexes 0, 7 and so on
         // to 49, which is 8 of them; a single machine is hit, and an empty host stays as it is.
         for (std::size_t i = 0; i < ids.size(); i += 7) {
           const std::string& id = ids[i];
           FailOn(doc, "Msvm_KvpExchangeComponent", "SystemName", id);
           FailOn(doc, "Msvm_Processor", "SystemName", id);
           FailOn(doc, "Msvm_SyntheticEthernetPort", "SystemName", id);
           // An InstanceID embeds the machine id in a longer text, so the pattern has % on both
           // sides, where SystemName takes the bare id.
           FailOn(doc, "Msvm_MemorySettingData", "InstanceID", "%" + id + "%");
           FailOn(doc, "Msvm_HeartbeatComponentSettingData", "InstanceID", "%" + id + "%");
           FailOn(doc, "Msvm_VirtualSystemSettingData", "VirtualSystemIdentifier", id);
           FailOn(doc, "Msvm_VirtualSystemSettingData", "SystemName", id);
         }
       },
       false, "Generic failure"},
      {"unreadable values",
       [](Json& doc, const auto& ids) {
         // Every fifth machine: 50 machines give indexes 0 to 45, so 10 of them. The rows stay and
         // just single values in them change, so the query budget still applies.
         for (std::size_t i = 0; i < ids.size(); i += 5) {
           SetWhere(doc, "Msvm_MemorySettingData", "InstanceID", ids[i], "Limit", "lots");
           SetWhere(doc, "Msvm_ComputerSystem", "Name", ids[i], "ReplicationMode", "x");
           SetWhere(doc, "Msvm_VssComponentSettingData", "InstanceID", ids[i], "EnabledState", "on");
         }
       },
       true, "unableToFetchMemory"},
  };
  return all;
}

struct Layout {
  const char* name;
  bool current;
  bool legacy;
};
constexpr Layout kLayouts[] = {{"current", true, false}, {"legacy-only", false, true}};

// A document that does not parse records a non-fatal failure and gives nullptr, so callers must
// stop with ASSERT_NE before they use the host.
std::shared_ptr<const sim::Host> Parse(const Json& doc) {
  auto host = sim::Host::FromJson(doc, "test host");
  EXPECT_TRUE(host.ok()) << host.error().Text();
  return host.ok() ? *host : nullptr;
}

// Compares the modes; `shows`, when not empty, must appear in the per-machine log (the
// injection took effect).
void CompareModes(std::shared_ptr<const sim::Host> host, const std::string& what, bool bounded,
                  std::string_view shows = "") {
  // The per-machine run is the reference. Its log is searched first, because an injection without
  // effect would let both modes agree on an undamaged host.
  Outcome per_vm = InventoryIn(CollectionMode::kPerVM, host);
  if (!shows.empty()) {
    bool found = false;
    for (const std::string& line : per_vm.log) found = found || line.find(shows) != std::string::npos;
    EXPECT_TRUE(found) << what << ": no log line holds " << shows;
  }
  Outcome bulk = InventoryIn(CollectionMode::kBulk, host);
  ExpectSame(per_vm, bulk, "inventory, " + what);
  if (bounded) {
    EXPECT_LE(bulk.queries, kQueryBudget) << "inventory, " << what;
  }
  // Holds for unbounded injections too: bulk mode may go past the budget there, but not past the
  // cost of the per-machine mode.
  EXPECT_LE(bulk.queries, per_vm.queries) << "inventory, " << what;

  Outcome rel_per_vm = RelationsIn(CollectionMode::kPerVM, host);
  Outcome rel_bulk = RelationsIn(CollectionMode::kBulk, host);
  ExpectSame(rel_per_vm, rel_bulk, "relations, " + what);
  if (bounded) {
    EXPECT_LE(rel_bulk.queries, 6) << "relations, " << what;
  }
}

class GeneratedHosts : public ::testing::TestWithParam<int> {};

TEST_P(GeneratedHosts, BothModesGiveTheSameReportsAndLogLines) {
  const int vms = GetParam();
  for (const Layout& layout : kLayouts) {
    for (const Injection& injection : Injections()) {
      sim::GeneratorOptions options;
      options.vm_count = vms;
      options.seed = 7;
      options.current_namespace = layout.current;
      options.legacy_namespace = layout.legacy;
      Json doc = sim::GenerateHostDocument(options);
      // `apply` changes the document, so each injection needs a freshly generated one; the fixed
      // seed keeps the runs repeatable.
      injection.apply(doc, MachineIds(doc));
      auto host = Parse(doc);
      ASSERT_NE(host, nullptr);
      // An empty host has no machine to log a failure for, so the search for `shows` is turned off
      // at 0 machines.
      CompareModes(host, Sprintf("%s host, %d machines, %s injected", layout.name, vms, injection.name),
                   injection.bounded, vms > 0 ? injection.shows : "");
    }
  }
}

// 0 covers the empty host, 1 a host whose sole machine is hit by both per-machine injections, 50 a
// mix of damaged and intact machines.
INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedHosts, ::testing::Values(0, 1, 50));

// 500 machines once per namespace layout, without injections: the query count does not grow.
TEST(LargeHosts, FiveHundredMachinesTakeNoMoreQueriesThanTheBudget) {
  for (const Layout& layout : kLayouts) {
    sim::GeneratorOptions options;
    options.vm_count = 500;
    options.seed = 3;
    options.current_namespace = layout.current;
    options.legacy_namespace = layout.legacy;
    auto host = Parse(sim::GenerateHostDocument(options));
    ASSERT_NE(host, nullptr);
    CompareModes(host, Sprintf("%s host, 500 machines", layout.name), true);
  }
}

// Every hand-made fixture: inventory and relations, both modes.
TEST(HandMadeFixtures, BothModesGiveTheSameReportsAndLogLines) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(HV_SOURCE_DIR) / "tests" / "fixtures";
  std::vector<fs::path> fixtures;
  for (const fs::path& dir : {root, root / "inventory"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      // A file such as "x.expected.json" also has the extension .json, so it has to be told apart
      // by its name.
      if (entry.path().extension() == ".json" && name.find(".expected.") == std::string::npos) {
        fixtures.push_back(entry.path());
      }
    }
  }
  std::sort(fixtures.begin(), fixtures.end());
  // Guards against a wrong or nearly empty directory, where the loop below would pass with little
  // or nothing compared.
  ASSERT_GE(fixtures.size(), 5u);
  for (const fs::path& path : fixtures) {
    auto host = sim::Host::LoadFile(path.string());
    ASSERT_TRUE(host.ok()) << host.error().Text();
    CompareModes(*host, path.filename().string(), true);
  }
}

}  // namespace
}  // namespace hv::testing
