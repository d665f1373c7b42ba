// Generates simulated hosts of any size for tests and benchmarks: N virtual machines with
// every property the collectors read and plausible, repeatable values (the same options give
// the same document).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"
#include "sim/host.h"

namespace hv::sim {

struct GeneratorOptions {
  int vm_count = 10;
  std::uint32_t seed = 1;
  std::string host_name = "HV01";
  bool cluster = true;            // root\MSCluster with nodes, resources and two CSVs
  bool current_namespace = true;  // root\virtualization\v2
  bool legacy_namespace = false;  // root\virtualization
  int iscsi_targets = 1;
  int switches = 3;
  int query_latency_ms = 0;
  // Hosts of real size (HostOptions::real_size): the machines are those of the same options
  // without it, their rows as wide as on a real host; the plugin's reports are the same.
  bool real_size = false;
};

// Machines: about 80% running, the rest off, saved or paused; generation 1 or 2; one or two
// disks; one to three adapters (some legacy, some on a VLAN, IPv4 and IPv6 on running
// machines); up to five checkpoints in a tree; replication on about a quarter; an agent
// endpoint id on most running machines. Names are "vm0001", "vm0002", ...
nlohmann::ordered_json GenerateHostDocument(const GeneratorOptions& options);
Result<std::shared_ptr<const Host>> GenerateHost(const GeneratorOptions& options);

}  // namespace hv::sim
