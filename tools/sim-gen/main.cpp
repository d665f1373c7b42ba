// sim-gen: writes a generated simulated-host fixture to standard output or a file.
//
//   sim-gen [--vms N] [--seed S] [--host NAME] [--no-cluster] [--legacy] [--legacy-only] [--iscsi N]
//           [--switches N] [--latency MS] [--out FILE]
//   --legacy       the legacy namespace root\virtualization as well
//   --legacy-only  only the legacy namespace (a Windows Server 2008 host)
//   sim-gen --demo            the built-in demo host
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/demo_host.h"
#include "sim/generator.h"

namespace {

int Usage() {
  std::cerr << "usage: sim-gen [--demo] [--vms N] [--seed S] [--host NAME] [--no-cluster] [--legacy]"
               " [--legacy-only] [--iscsi N] [--switches N] [--latency MS] [--out FILE]\n";
  return 2;
}

bool ToInt(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  hv::sim::GeneratorOptions options;
  bool demo = false;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    int n = 0;
    if (arg == "--demo") {
      demo = true;
    } else if (arg == "--no-cluster") {
      options.cluster = false;
    } else if (arg == "--real-size") {
      options.real_size = true;
    } else if (arg == "--legacy") {
      options.legacy_namespace = true;
    } else if (arg == "--legacy-only") {
      options.legacy_namespace = true;
      options.current_namespace = false;
    } else if (arg == "--iscsi" && has_value && ToInt(argv[i + 1], n)) {
      options.iscsi_targets = n;
      ++i;
    } else if (arg == "--switches" && has_value && ToInt(argv[i + 1], n)) {
      options.switches = n;
      ++i;
    } else if (arg == "--vms" && has_value && ToInt(argv[i + 1], n)) {
      options.vm_count = n;
      ++i;
    } else if (arg == "--seed" && has_value && ToInt(argv[i + 1], n)) {
      options.seed = static_cast<std::uint32_t>(n);
      ++i;
    } else if (arg == "--latency" && has_value && ToInt(argv[i + 1], n)) {
      options.query_latency_ms = n;
      ++i;
    } else if (arg == "--host" && has_value) {
      options.host_name = argv[++i];
    } else if (arg == "--out" && has_value) {
      out_path = argv[++i];
    } else {
      return Usage();
    }
  }
  const std::string text = (demo ? hv::sim::DemoHostDocument() : hv::sim::GenerateHostDocument(options)).dump(2) + "\n";
  if (out_path.empty()) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream out(out_path, std::ios::binary);
  out << text;
  if (!out.good()) {
    std::cerr << "sim-gen: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
