/*
 * Builds a small fixed host out of literal values and serves it as a JSON document, as text or as
 * a parsed Host. DemoHostDocument fills one spec struct after another, hands each to a HostBuilder
 * and returns what Build makes of them. DemoHostJson and DemoHost both start from that document,
 * so the text and the object describe the same host. The ids tie the specs together: an adapter
 * names its switch and a checkpoint its parent by id.
 */
#include "sim/demo_host.h"

#include "sim/host_builder.h"

namespace hv::sim {

namespace {
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr const char* kExternal = "8F4C2A1E-3B5D-4C7E-9A1F-2D3E4F5A6B7C";
constexpr const char* kInternal = "1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
}  // namespace

nlohmann::ordered_json DemoHostDocument() {
  HostOptions options;
  options.host_name = demo::kHostName;
  options.logical_processors = 8;
  HostBuilder b(options);
  b.AddSwitch({kExternal, "External vSwitch"});
  b.AddSwitch({kInternal, "Internal Lab"});

  VmSpec web;
  web.id = demo::kWeb01;
  web.name = "web01";
  web.state = 2;
  // 9 days, 2 hours, 10 minutes and 31.999 seconds: one millisecond short of a full second, so
  // cutting and rounding to seconds give different results.
  web.uptime_ms = 785431999;
  web.generation = 2;
  web.memory_mib = 4096;
  web.reservation_mib = 1024;
  web.limit_mib = 8192;
  web.dynamic_memory = true;
  web.vcpus = 4;
  web.disks = {{"C:\\VMs\\web01\\Virtual Hard Disks\\web01.vhdx", 127 * kGiB, 23622320128ull}};
  web.adapters = {{false, "B1A2C3D4-E5F6-4718-9A0B-1C2D3E4F5A6B", "00155D010A01",
                   {"192.168.10.21", "fe80::6d1c:4a2b:9e3f:12ab", "2001:db8:10::21"}, kExternal, 20}};
  // The third field is the parent's id, empty for the root: 1A has the children 1B and 1D, and 1C
  // hangs under 1B. The times end in a UTC offset in minutes, so 08:00 with -420 is 15:00 UTC.
  web.checkpoints = {
      {"1A000000-0000-4000-8000-00000000000A", "Before updates", "", "20251102101500.000000+060", 65536, 2147483648ull},
      {"1B000000-0000-4000-8000-00000000000B", "After updates", "1A000000-0000-4000-8000-00000000000A",
       "20251203091000.000000+060", 65536, 1073741824ull},
      {"1C000000-0000-4000-8000-00000000000C", "Config change", "1B000000-0000-4000-8000-00000000000B",
       "20260105143000.000000+060", 65536, 536870912ull},
      {"1D000000-0000-4000-8000-00000000000D", "Test branch", "1A000000-0000-4000-8000-00000000000A",
       "20260110080000.000000-420", 65536, 268435456ull}};
  // The values go by position, so a change to the field order of ReplicationSpec has to be
  // repeated here and for db01. 08:05 at +060 is 07:05 UTC, which is earlier than db01's 07:45 at
  // +000 although the text reads later.
  web.replication = ReplicationSpec{1, 3, 1, "20260121080500.000000+060", 300, "HV01.contoso.local",
                                    "HVDR01.contoso.local", 80, 1, 0};
  web.os_name = "Windows Server 2019 Datacenter";
  web.os_version = "10.0.17763";
  web.os_build = "17763";
  web.fqdn = "web01.contoso.local";
  web.endpoint_id = demo::kWeb01EndpointId;
  web.guest_items = {{"Role", "Web server"}};
  b.AddVm(web);

  VmSpec db;
  db.id = demo::kDb01;
  db.name = "db01";
  db.state = 2;
  db.uptime_ms = 3600000;
  db.generation = 1;
  db.memory_mib = 16384;
  db.reservation_mib = 16384;
  db.limit_mib = 16384;
  db.vcpus = 8;
  db.disks = {{"C:\\VMs\\db01\\db01-os.vhdx", 80 * kGiB, 30064771072ull},
              {"C:\\VMs\\db01\\db01-data.vhdx", 500 * kGiB, 322122547200ull}};
  db.adapters = {{true, "C1B2A3D4-0E9F-4817-8A6B-5C4D3E2F1A0B", "00155D010A02", {"192.168.10.31"}, kExternal, 0},
                 {false, "D1C2B3A4-9F0E-4718-B6A5-4C3D2E1F0A9B", "00155D010A03", {"10.0.0.31"}, kInternal, 0}};
  db.replication = ReplicationSpec{2, 3, 2, "20260121074500.000000+000", 900, "HVDR01.contoso.local",
                                   "HV01.contoso.local", 443, 2, 1};
  db.os_name = "Windows Server 2016 Standard";
  db.os_version = "10.0.14393";
  db.os_build = "14393";
  db.fqdn = "db01.contoso.local";
  db.endpoint_id = demo::kDb01EndpointId;
  b.AddVm(db);

  VmSpec lnx;
  lnx.id = demo::kBuildLnx;
  lnx.name = "build-lnx";
  lnx.state = 2;
  // Less than a second: counted in whole seconds this uptime is 0.
  lnx.uptime_ms = 999;
  lnx.generation = 2;
  lnx.memory_mib = 8192;
  lnx.reservation_mib = 8192;
  lnx.limit_mib = 8192;
  lnx.vcpus = 2;
  lnx.disks = {{"C:\\VMs\\build-lnx\\build-lnx.vhdx", 64 * kGiB, 12884901888ull}};
  // The link-local address follows from the MAC 00155D010A04: FFFE goes into its middle and the
  // second-lowest bit of the first byte is flipped, giving 0215:5dff:fe01:0a04.
  lnx.adapters = {{false, "E1F2A3B4-C5D6-4E7F-8091-A2B3C4D5E6F7", "00155D010A04",
                   {"10.0.0.44", "fe80::215:5dff:fe01:a04", "not-an-address"}, kInternal, 0}};
  lnx.os_name = "Ubuntu 22.04.3 LTS";
  lnx.os_version = "5.15.0-91-generic";
  lnx.os_build = "";
  lnx.guest_items = {{"BuildAgent", "ci-runner-7"}};
  lnx.services[4] = false;  // no VSS in this guest
  b.AddVm(lnx);

  VmSpec legacy;
  legacy.id = demo::kLegacyApp;
  legacy.name = "legacy-app";
  legacy.state = 3;
  legacy.status = "Operating normally";
  legacy.generation = 1;
  legacy.memory_mib = 1024;
  legacy.reservation_mib = 1024;
  legacy.limit_mib = 1024;
  legacy.vcpus = 1;
  legacy.disks = {{"D:\\Hyper-V\\legacy-app\\legacy-app.vhd", 40 * kGiB, 9663676416ull}};
  legacy.config_root = "D:\\Hyper-V\\legacy-app";
  legacy.adapters = {{true, "F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9", "00155D010A05", {}, kExternal, 0}};
  legacy.checkpoints = {{"2A000000-0000-4000-8000-00000000002A", "Pre-migration", "", "20240916120000.000000+120",
                         32768, 4294967296ull}};
  legacy.services[5] = false;
  b.AddVm(legacy);

  // Memory reservation and limit, adapters, guest system and endpoint id are not set, so this
  // machine shows what the defaults of VmSpec lead to.
  VmSpec qa;
  qa.id = demo::kQaPaused;
  qa.name = "qa-paused";
  qa.state = 9;
  qa.status = "Operating normally";
  qa.generation = 2;
  qa.memory_mib = 2048;
  qa.vcpus = 2;
  qa.disks = {{"C:\\VMs\\qa-paused\\qa-paused.vhdx", 60 * kGiB, 8589934592ull}};
  b.AddVm(qa);

  ClusterSpec cluster;
  cluster.name = "HVCLUSTER01";
  cluster.quorum_type = "Node and Disk Majority";
  cluster.nodes = {{"HV01", 0}, {"HV02", 0}, {"HV03", -1}};
  cluster.resources = {{"Cluster Name", "Network Name", 2},
                       {"Cluster IP Address", "IP Address", 2},
                       {"Cluster IP Address 2001:db8::", "IPv6 Address", 2},
                       {"Cluster Disk 1", "Physical Disk", 2},
                       {"Replica Broker IP", "IP Address", 3}};
  cluster.csvs = {{"Cluster Disk 2", "6f1d0a2c-8b3e-4d5f-9a7b-1c2d3e4f5a6b", "CSV-VMs", 2199023255552ull, 824633720832ull},
                  {"Cluster Disk 3", "7a2e1b3d-9c4f-4e6a-8b8c-2d3e4f5a6b7c", "CSV-Replica", 1099511627776ull,
                   659706976665ull}};
  b.SetCluster(cluster);

  IscsiSpec iscsi;
  iscsi.target_name = demo::kIscsiTarget;
  iscsi.adapter_unique = 0xFFFFE0012A3B4C50ull;
  iscsi.adapter_specific = 0x4000013700000002ull;
  iscsi.luns = {{"MSFT Virtual HD SCSI Disk Device", 2, {"GPT: Basic Data", "GPT: Unknown"}, 1099511627776ull},
                {"MSFT Virtual HD SCSI Disk Device", 3, {"GPT: Basic Data"}, 536870912000ull}};
  b.AddIscsiTarget(iscsi);

  // One vmwp.exe for each machine that is not off, four in all: web01, db01, build-lnx and
  // qa-paused. Adding or stopping a machine calls for a matching change here.
  const std::pair<const char*, int> processes[] = {
      {"System Idle Process", 0}, {"System", 4}, {"smss.exe", 388}, {"csrss.exe", 532}, {"wininit.exe", 612},
      {"services.exe", 688}, {"lsass.exe", 704}, {"svchost.exe", 812}, {"svchost.exe", 868}, {"vmms.exe", 2140},
      {"vmcompute.exe", 2212}, {"vmwp.exe", 4410}, {"vmwp.exe", 4526}, {"vmwp.exe", 4690}, {"vmwp.exe", 5012},
      {"powershell.exe", 6120}, {"hyperv-plugin.exe", 6344}};
  // Pids above 700 get 688, the pid of services.exe, and the rest get 4, the pid of System:
  // lsass.exe at 704 gets 688, services.exe itself gets 4.
  for (const auto& [name, pid] : processes) b.AddProcess(name, pid, pid > 700 ? 688 : 4);
  return b.Build();
}

std::string DemoHostJson() { return DemoHostDocument().dump(2); }

// Goes through the same reader as a fixture file, with the text in parentheses as the origin in
// error messages. Each call builds and reads the document anew.
Result<std::shared_ptr<const Host>> DemoHost() { return Host::FromJson(DemoHostDocument(), "(built-in demo host)"); }

}  // namespace hv::sim
