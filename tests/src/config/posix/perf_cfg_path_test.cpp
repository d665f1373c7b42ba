// The counter file lies beside the executable, as an absolute path in the system's form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/config/perf_cfg.h"

namespace hv::config {
namespace {

namespace fs = std::filesystem;

TEST(PerfCfgPathTest, BesideTheExecutableMadeAbsolute) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(PerformanceCounterFilePath("/opt/hv/hyperv-plugin"), "/opt/hv/hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("/hyperv-plugin"), "/hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("hyperv-plugin"), cwd + "/hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("bin/hyperv-plugin"), cwd + "/bin/hyperv_perf_counter_cfg.json");
}

}  // namespace
}  // namespace hv::config
