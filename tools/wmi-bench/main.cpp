// wmi-bench: what one WQL query costs through the platform's query client (COM on Windows,
// the simulated host elsewhere), measured over repeated runs on one client, as the plugin's
// WMI session runs them.
//
//   wmi-bench [--count N] [--namespace NS] [--query WQL]...
//
// Without --query it measures a one-row query ("SELECT Caption, LastBootUpTime FROM
// Win32_OperatingSystem") and a many-row query ("SELECT Name, ProcessId FROM Win32_Process")
// in root\cimv2. For each query it prints the rows of one run and the mean, median and
// fastest time per query in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/wmi/client.h"

namespace {

struct Options {
  int count = 200;
  std::string wmi_namespace = "root\\cimv2";
  std::vector<std::string> queries;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "--count") {
      options.count = std::atoi(argv[++i]);
    } else if (arg == "--namespace") {
      options.wmi_namespace = argv[++i];
    } else if (arg == "--query") {
      options.queries.emplace_back(argv[++i]);
    } else {
      return false;
    }
  }
  if (options.queries.empty()) {
    options.queries = {"SELECT Caption, LastBootUpTime FROM Win32_OperatingSystem",
                       "SELECT Name, ProcessId FROM Win32_Process"};
  }
  return options.count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: wmi-bench [--count N] [--namespace NS] [--query WQL]...\n");
    return 2;
  }
  auto client = hv::wmi::NewPlatformQueryClient();
  if (!client.ok()) {
    std::fprintf(stderr, "wmi-bench: %s\n", client.error().Text().c_str());
    return 1;
  }
  for (const std::string& wql : options.queries) {
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(options.count));
    std::size_t rows = 0;
    for (int i = 0; i < options.count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto result = (*client)->Query(options.wmi_namespace, wql);
      const auto end = std::chrono::steady_clock::now();
      if (!result.ok()) {
        std::fprintf(stderr, "wmi-bench: %s: %s\n", wql.c_str(), result.error().Text().c_str());
        return 1;
      }
      rows = result->size();
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    double sum = 0;
    for (double v : ms) sum += v;
    std::sort(ms.begin(), ms.end());
    std::printf("%s\n  rows %zu, runs %d: mean %.3f ms, median %.3f ms, fastest %.3f ms\n", wql.c_str(), rows,
                options.count, sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms.front());
  }
  return 0;
}
