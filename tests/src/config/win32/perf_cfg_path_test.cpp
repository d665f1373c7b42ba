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
  EXPECT_EQ(PerformanceCounterFilePath("C:\\Program Files\\hv\\hyperv-plugin.exe"),
            "C:\\Program Files\\hv\\hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("C:/hv/hyperv-plugin.exe"), "C:\\hv\\hyperv_perf_counter_cfg.json");
  // At the root of a drive: that drive's root, not its current folder.
  EXPECT_EQ(PerformanceCounterFilePath("C:\\hyperv-plugin.exe"), "C:\\hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("hyperv-plugin.exe"), cwd + "\\hyperv_perf_counter_cfg.json");
  EXPECT_EQ(PerformanceCounterFilePath("bin\\hyperv-plugin.exe"), cwd + "\\bin\\hyperv_perf_counter_cfg.json");
}

}  // namespace
}  // namespace hv::config
