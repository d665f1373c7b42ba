// sim-gen: writes a generated simulated-host fixture to standard output or a file.
//
//   sim-gen [--vms N] [--seed S] [--host NAME] [--no-cluster] [--legacy] [--legacy-only] [--iscsi N]
//           [--switches N] [--latency MS] [--real-size] [--out FILE]
//   --legacy       the legacy namespace root\virtualization as well
//   --legacy-only  only the legacy namespace (a Windows Server 2008 host)
//   sim-gen --demo            the built-in demo host
//   sim-gen --help            every option with its default
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/demo_host.h"
#include "sim/generator.h"

namespace {

// Upper bound for the options read through TakeInt. It fits an int, so the narrowing cast there
// loses nothing.
constexpr long kMaxCount = 1000000;

// The defaults shown are read from d, so the help text follows the values in GeneratorOptions
// without being edited.
void PrintHelp(const hv::sim::GeneratorOptions& d) {
  std::cout << "usage: sim-gen [OPTIONS]\n"
               "Writes a simulated Hyper-V host (a fixture for HYPERV_SIM_HOST) as JSON to standard output or to\n"
               "--out FILE.\n"
               "\n"
               "  --vms N         machines (default "
            << d.vm_count << "; 0 to " << kMaxCount
            << ")\n"
               "  --seed S        seed of the choices made for each machine; the same seed gives the same host\n"
               "                  (default "
            << d.seed
            << "; 0 to 4294967295)\n"
               "  --host NAME     the host's name (default "
            << d.host_name
            << ")\n"
               "  --no-cluster    no failover cluster (root\\MSCluster is missing, as on a host of its own)\n"
               "  --legacy        the legacy namespace root\\virtualization as well as root\\virtualization\\v2\n"
               "  --legacy-only   only the legacy namespace: a Windows Server 2008 host (not with --legacy)\n"
               "  --iscsi N       iSCSI targets (default "
            << d.iscsi_targets << ")\n"
            << "  --switches N    virtual switches (default " << d.switches << ")\n"
            << "  --latency MS    milliseconds every WMI query takes (default " << d.query_latency_ms << ")\n"
            << "  --real-size     classes as wide as Hyper-V's, real KVP items, each checkpoint's own setting rows\n"
            << "  --out FILE      write the host to FILE (default: standard output)\n"
               "  --demo          the built-in demo host instead of a generated one (no other option but --out)\n"
               "  -h, --help      this help\n"
               "\n"
               "Exit status: 0 written; 1 the output could not be written; 2 a wrong command line.\n"
               "Example: sim-gen --vms 1000 --out big-host.json, then HYPERV_SIM_HOST=big-host.json agent-sim demo\n";
}

// One line on standard error; the exit status of a wrong command line.
int Misuse(const std::string& message) {
  std::cerr << "sim-gen: " << message << " (sim-gen --help lists the options)\n";
  return 2;
}

// The value after option argv[i] as a whole number from 0 to max; moves i past it. Says what is
// wrong (and answers false) when there is none or it is no such number.
bool TakeNumber(int argc, char** argv, int& i, long long max, long long& out) {
  // Copied before i moves, because the messages below must name the option and not its value.
  const std::string option = argv[i];
  const std::string range = "a whole number from 0 to " + std::to_string(max);
  // Tested before ++i, so an option that comes last on the command line is reported instead of
  // handing strtoll the null pointer at argv[argc].
  if (i + 1 >= argc) {
    Misuse(option + " needs a value: " + range);
    return false;
  }
  const char* text = argv[++i];
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left from
  // earlier would make a good number look out of range.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // In order, this refuses text with no digits, trailing characters ("12x"), overflow, and values
  // outside 0 to max. The next argument is taken as the value whatever it looks like, so "--vms
  // --legacy" fails here with "--legacy" as the bad number.
  if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > max) {
    Misuse(option + " " + text + ": not " + range);
    return false;
  }
  out = v;
  return true;
}

// TakeNumber with the shared limit kMaxCount. On failure out keeps its old value and the message
// has already been printed, so callers only return 2.
bool TakeInt(int argc, char** argv, int& i, int& out) {
  long long v = 0;
  if (!TakeNumber(argc, argv, i, kMaxCount, v)) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Reads the whole command line first, then checks which options go together, and only then builds
// the document and writes it. A wrong command line therefore never touches the output file.
int main(int argc, char** argv) {
  hv::sim::GeneratorOptions options;
  bool demo = false;
  bool legacy = false, legacy_only = false;
  std::string generator_option;  // the last option that shapes a generated host, for --demo
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Lists the options that do not shape a generated host, so a newly added option conflicts with
    // --demo unless it is named here. Option values are not seen by this line, since the branches
    // below move i past them.
    if (arg != "--demo" && arg != "--out" && arg != "--help" && arg != "-h") generator_option = arg;
    if (arg == "--help" || arg == "-h") {
      // Uses fresh options because earlier arguments may already have changed the local ones. Help
      // acts as soon as it is reached: "--help --bogus" prints it and exits 0, while "--bogus
      // --help" exits 2.
      PrintHelp(hv::sim::GeneratorOptions{});
      return 0;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--no-cluster") {
      options.cluster = false;
    } else if (arg == "--real-size") {
      options.real_size = true;
    } else if (arg == "--legacy") {
      legacy = true;
      options.legacy_namespace = true;
    } else if (arg == "--legacy-only") {
      legacy_only = true;
      options.legacy_namespace = true;
      options.current_namespace = false;
    } else if (arg == "--iscsi") {
      if (!TakeInt(argc, argv, i, options.iscsi_targets)) return 2;
    } else if (arg == "--switches") {
      if (!TakeInt(argc, argv, i, options.switches)) return 2;
    } else if (arg == "--vms") {
      if (!TakeInt(argc, argv, i, options.vm_count)) return 2;
    } else if (arg == "--seed") {
      long long seed = 0;
      // The limit is the largest 32-bit unsigned value, so the cast below keeps every accepted
      // seed intact.
      if (!TakeNumber(argc, argv, i, 4294967295LL, seed)) return 2;
      options.seed = static_cast<std::uint32_t>(seed);
    } else if (arg == "--latency") {
      if (!TakeInt(argc, argv, i, options.query_latency_ms)) return 2;
    } else if (arg == "--host") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Misuse("--host needs a value: the host's name");
      options.host_name = argv[++i];
    } else if (arg == "--out") {
      // An empty value is refused because an empty out_path means standard output further down.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Misuse("--out needs a value: the file to write");
      out_path = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Misuse("unknown option " + arg);
    } else {
      return Misuse("unexpected argument \"" + arg + "\": sim-gen takes options only");
    }
  }
  // Checked after the loop so that the order of the two options does not matter. Without it the
  // pair would act just like --legacy-only, as nothing sets current_namespace back to true.
  if (legacy && legacy_only) {
    return Misuse(
        "--legacy and --legacy-only contradict each other: --legacy adds the legacy namespace, "
        "--legacy-only leaves out the current one");
  }
  // With several such options the message names the last: "--vms 5 --demo --seed 3" reports
  // --seed.
  if (demo && !generator_option.empty()) {
    return Misuse("--demo is the built-in demo host; " + generator_option + " shapes a generated one");
  }
  // The full text is built before the output file is opened, so an exception while generating
  // leaves an existing file as it was.
  const std::string text = (demo ? hv::sim::DemoHostDocument() : hv::sim::GenerateHostDocument(options)).dump(2) + "\n";
  if (out_path.empty()) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  // Binary mode keeps each "\n" a single byte on Windows too. Opening also empties a file that
  // already exists.
  std::ofstream out(out_path, std::ios::binary);
  if (!out) {
    std::cerr << "sim-gen: cannot write " << out_path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  out << text;
  // Closed before the check because buffered data may reach the disk only now. A full disk can
  // show up at this point, and the destructor would drop that error silently.
  out.close();
  if (!out) {
    std::cerr << "sim-gen: cannot write " << out_path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}
