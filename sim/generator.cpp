/*
 * Makes up a host of a chosen size from a seed. GenerateHostDocument draws states, sizes and
 * options from one Random, fills a VmSpec per machine and passes the specs to a HostBuilder;
 * GenerateHost then reads the document into a Host. Draws depend on their order: a new draw, or
 * one left out, shifts the values that follow it. Ids come from FakeGuid over the seed and the
 * item's position instead, so they do not depend on the draws.
 */
#include "sim/generator.h"

#include "lib/util/format.h"
#include "sim/host_builder.h"
#include "sim/text.h"

#include <cstdio>

namespace hv::sim {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: Between(1, 100) is 1 plus a remainder of 0 to 99. hi must not be below
  // lo, as hi = lo - 1 would divide by zero.
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Takes one draw whatever the percentage; 0 never holds and 100 always does.
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) { return items[Next() % N]; }

 private:
  std::uint64_t state_;
};

std::string Hex(unsigned v, int width) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// No padding, as in a group of an IPv6 address: 10 gives "a".
std::string LowerHex(unsigned v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

struct OsChoice {
  const char* name;
  const char* version;
  const char* build;
};
constexpr OsChoice kOses[] = {{"Windows Server 2022 Datacenter", "10.0.20348", "20348"},
                              {"Windows Server 2019 Standard", "10.0.17763", "17763"},
                              {"Windows Server 2016 Datacenter", "10.0.14393", "14393"},
                              {"Windows 10 Enterprise", "10.0.19045", "19045"},
                              {"Ubuntu 22.04.3 LTS", "5.15.0-91-generic", ""},
                              {"Red Hat Enterprise Linux 9.3", "5.14.0-362.8.1.el9_3.x86_64", ""}};
constexpr std::uint64_t kMemory[] = {1024, 2048, 4096, 8192, 16384, 32768};

}  // namespace

nlohmann::ordered_json GenerateHostDocument(const GeneratorOptions& options) {
  // The seed is spread over 64 bits, where unsigned wrapping is well defined; seed 0 starts at 17.
  Random rnd(options.seed * 0x2545F4914F6CDD1Dull + 17);
  HostOptions host;
  host.host_name = options.host_name;
  host.current_namespace = options.current_namespace;
  host.legacy_namespace = options.legacy_namespace;
  host.logical_processors = 16;
  host.seed = options.seed;
  host.real_size = options.real_size;
  HostBuilder b(host);

  std::vector<std::string> switches;
  for (int s = 0; s < options.switches; ++s) {
    const std::string id = FakeGuid(Sprintf("%d-switch-%d", options.seed, s));
    switches.push_back(id);
    b.AddSwitch({id, s == 0 ? std::string("External vSwitch") : Sprintf("Switch %d", s)});
  }

  int vmwp_pid = 5000;
  for (int i = 1; i <= options.vm_count; ++i) {
    VmSpec vm;
    {
      char name[16];
      std::snprintf(name, sizeof name, "vm%04d", i);
      vm.name = name;
    }
    vm.id = FakeGuid(Sprintf("%d-vm-%d", options.seed, i));
    const int roll = rnd.Between(1, 100);
    // Rolls 1 to 80 give 2 (running), 81 to 90 give 3 (off), 91 to 95 give 6 and 96 to 100 give 9
    // (paused).
    vm.state = roll <= 80 ? 2 : roll <= 90 ? 3 : roll <= 95 ? 6 : 9;
    // 90 days are 7776000000 ms, more than 32 bits hold, hence the ull. Only a running machine
    // takes this draw.
    vm.uptime_ms = vm.state == 2 ? rnd.Next() % (90ull * 24 * 3600 * 1000) : 0;
    vm.generation = rnd.Chance(70) ? 2 : 1;
    vm.memory_mib = rnd.Pick(kMemory);
    vm.dynamic_memory = rnd.Chance(40);
    // With dynamic memory a machine of 4096 MiB gets 512 as reservation and 8192 as limit; without
    // it all three are 4096.
    vm.reservation_mib = vm.dynamic_memory ? 512 : vm.memory_mib;
    vm.limit_mib = vm.dynamic_memory ? vm.memory_mib * 2 : vm.memory_mib;
    vm.vcpus = rnd.Between(1, 8);
    vm.config_root = "C:\\ClusterStorage\\Volume1\\" + vm.name;
    const int disks = rnd.Chance(30) ? 2 : 1;
    for (int d = 0; d < disks; ++d) {
      const std::uint64_t cap = static_cast<std::uint64_t>(rnd.Between(40, 500)) * kGiB;
      vm.disks.push_back({Sprintf("%s\\Virtual Hard Disks\\%s-%d.vhdx", vm.config_root, vm.name, d), cap,
                          cap / static_cast<std::uint64_t>(rnd.Between(2, 10))});
    }
    const int adapters = rnd.Between(1, 3);
    for (int a = 0; a < adapters; ++a) {
      AdapterSpec ad;
      ad.legacy = vm.generation == 1 && rnd.Chance(30);
      ad.id = FakeGuid(Sprintf("%d-vm-%d-nic-%d", options.seed, i, a));
      // Four numbers are set aside per machine and at most three used, so adapters do not share a
      // MAC: machine 1 gets 000004 to 000006, machine 2 starts at 000008. The mask wraps from
      // machine 4194304 on.
      ad.mac = "00155D" + Hex(static_cast<unsigned>(i * 4 + a) & 0xFFFFFF, 6);
      if (vm.state == 2) {
        ad.addresses.push_back(Sprintf("10.%d.%d.%d", a, (i / 250) % 250, i % 250 + 1));
        if (rnd.Chance(60)) ad.addresses.push_back("fe80::215:5dff:fe" + LowerHex(static_cast<unsigned>(i % 256)) + ":" + LowerHex(static_cast<unsigned>(a * 256 + i % 256)));
        if (rnd.Chance(20)) ad.addresses.push_back("2001:db8:" + LowerHex(static_cast<unsigned>(a + 1)) + "::" + LowerHex(static_cast<unsigned>(i)));
      }
      // The empty test comes first, since a remainder by zero switches is undefined. About one
      // adapter in twenty stays unconnected.
      if (!switches.empty() && !rnd.Chance(5)) ad.switch_id = switches[rnd.Next() % switches.size()];
      if (!ad.switch_id.empty() && rnd.Chance(30)) ad.vlan = rnd.Between(2, 4094);
      vm.adapters.push_back(std::move(ad));
    }
    const int checkpoints = rnd.Chance(50) ? rnd.Between(1, 5) : 0;
    for (int c = 0; c < checkpoints; ++c) {
      CheckpointSpec cp;
      cp.id = FakeGuid(Sprintf("%d-vm-%d-cp-%d", options.seed, i, c));
      cp.name = Sprintf("%s checkpoint %d", vm.name, c + 1);
      // The parent is picked among the checkpoints made before, so the parents form a tree with
      // checkpoint 0 as its root and no cycles.
      cp.parent_id = c == 0 ? "" : vm.checkpoints[static_cast<std::size_t>(rnd.Between(0, c - 1))].id;
      // Days stop at 28, so the date exists in every month.
      cp.created = CimDateTime(2025, rnd.Between(1, 12), rnd.Between(1, 28), rnd.Between(0, 23), rnd.Between(0, 59),
                               rnd.Between(0, 59), rnd.Chance(50) ? 60 : 0);
      cp.config_bytes = 32768 + rnd.Next() % 65536;
      cp.disk_bytes = static_cast<std::uint64_t>(rnd.Between(1, 20)) * 268435456ull;
      vm.checkpoints.push_back(std::move(cp));
    }
    if (rnd.Chance(25)) {
      ReplicationSpec r;
      r.mode = rnd.Chance(70) ? 1 : 2;
      r.state = rnd.Chance(85) ? 3 : rnd.Between(1, 12);
      r.health = rnd.Chance(80) ? 1 : rnd.Between(2, 3);
      r.last_time = CimDateTime(2026, 1, 21, rnd.Between(0, 8), rnd.Between(0, 59), rnd.Between(0, 59), 0);
      r.interval_sec = rnd.Chance(50) ? 300 : 30;
      // Mode 1 puts this host on the primary side, mode 2 on the recovery side.
      r.primary_host = r.mode == 1 ? options.host_name : "HVDR01";
      r.recovery_host = r.mode == 1 ? "HVDR01" : options.host_name;
      r.port = rnd.Chance(50) ? 80 : 443;
      r.authentication = r.port == 80 ? 1 : 2;
      r.relationship = rnd.Chance(90) ? 0 : 1;
      vm.replication = r;
    }
    const OsChoice& os = rnd.Pick(kOses);
    vm.os_name = os.name;
    vm.os_version = os.version;
    vm.os_build = os.build;
    vm.fqdn = vm.name + ".contoso.local";
    if (rnd.Chance(80)) vm.endpoint_id = ToLowerAscii(FakeGuid(Sprintf("%d-endpoint-%d", options.seed, i)));
    for (bool& s : vm.services) s = rnd.Chance(85);
    b.AddVm(vm);
    // 2140 is the pid of vmms.exe in the list below; the worker pids start at 5000, above the
    // fixed ones.
    if (vm.state == 2) b.AddProcess("vmwp.exe", vmwp_pid++, 2140);
  }

  if (options.cluster) {
    ClusterSpec cluster;
    cluster.name = options.host_name + "-CL";
    cluster.nodes = {{options.host_name, 0}, {options.host_name + "-B", 0}, {options.host_name + "-C", 1}};
    cluster.resources = {{"Cluster Name", "Network Name", 2}, {"Cluster IP Address", "IP Address", 2},
                         {"Cluster Disk 1", "Physical Disk", 2}};
    cluster.csvs = {{"Cluster Disk 2", ToLowerAscii(FakeGuid(Sprintf("%d-csv-1", options.seed))), "CSV01",
                     4398046511104ull, 1759218604441ull},
                    {"Cluster Disk 3", ToLowerAscii(FakeGuid(Sprintf("%d-csv-2", options.seed))), "CSV02",
                     2199023255552ull, 439804651110ull}};
    b.SetCluster(cluster);
  }
  for (int t = 0; t < options.iscsi_targets; ++t) {
    IscsiSpec target;
    target.target_name = Sprintf("iqn.1991-05.com.microsoft:san%d-target-%d", options.seed % 100, t);
    target.adapter_unique = 0xFFFFE00100000000ull + static_cast<std::uint64_t>(t);
    target.adapter_specific = 0x4000013700000000ull + static_cast<std::uint64_t>(t) + 1;
    // Every third target is not connected: numbers 2, 5, 8 and so on.
    target.connected = t % 3 != 2;
    target.luns = {{"MSFT Virtual HD SCSI Disk Device", 0, {"GPT: Basic Data", "GPT: Unknown"}, 1099511627776ull}};
    b.AddIscsiTarget(target);
  }
  const std::pair<const char*, int> processes[] = {{"System Idle Process", 0}, {"System", 4}, {"smss.exe", 388},
                                                   {"services.exe", 688}, {"lsass.exe", 704}, {"svchost.exe", 812},
                                                   {"vmms.exe", 2140}, {"vmcompute.exe", 2212}};
  for (const auto& [name, pid] : processes) b.AddProcess(name, pid, pid > 700 ? 688 : 4);

  auto doc = b.Build();
  // Added after Build; the reader rejects a negative number here.
  doc["queryLatencyMs"] = options.query_latency_ms;
  return doc;
}

Result<std::shared_ptr<const Host>> GenerateHost(const GeneratorOptions& options) {
  return Host::FromJson(GenerateHostDocument(options), Sprintf("(generated host, %d machines)", options.vm_count));
}

}  // namespace hv::sim
