// The performance-counter file service: reads "hyperv_perf_counter_cfg.json" from the folder
// of the plugin's executable, afresh on every call (nothing is cached).
//
//   auto svc = config::NewPerfCfgService(executable_path_source);
//   auto [cfg, err] = ...; Result<PerformanceCounterConfig> cfg = svc->GetPerformanceCounterConfig();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/json/deserializer.h"
#include "lib/util/error.h"
#include "src/model/performance_counter_config.h"

namespace hv::config {

inline constexpr std::string_view kPerformanceCounterFile = "hyperv_perf_counter_cfg.json";

class CfgDalDependencies {
 public:
  virtual ~CfgDalDependencies() = default;
  virtual std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() = 0;
};

class cfgDalDependencies final : public CfgDalDependencies {
 public:
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override {
    return json::FactoryJSONImpl().GetDeserializerJSON();
  }
};

class PerfCfgService {
 public:
  virtual ~PerfCfgService() = default;
  // The file's record, or the reader's Exception (JSONFileNotFound, ...), passed on unchanged.
  virtual Result<model::PerformanceCounterConfig> GetPerformanceCounterConfig() = 0;
};

// The executable's path as the process was started (element 0 of its argument list).
using ExecutablePathSource = std::function<std::string()>;

class perfCfgService final : public PerfCfgService {
 public:
  perfCfgService(std::shared_ptr<CfgDalDependencies> deps, ExecutablePathSource executable)
      : deps_(std::move(deps)), executable_(std::move(executable)) {}
  Result<model::PerformanceCounterConfig> GetPerformanceCounterConfig() override;

 private:
  std::shared_ptr<CfgDalDependencies> deps_;
  ExecutablePathSource executable_;
};

// The folder part of an executable path as written: up to its last separator ('/', and with
// Windows paths also '\'), keeping the separator of a root ("/", "\", "C:\"); "." for a
// bare name, "C:" for a name on drive C without a folder (drive C's current folder).
std::string ExecutableFolder(std::string_view executable_path, bool windows_paths);

// The file beside an executable path: its folder made absolute against the current
// working directory, the system separator, the file name.
std::string PerformanceCounterFilePath(std::string_view executable_path);

// The file beside the executable that executable names (the plugin: element 0 of the
// process's argument list, runtime::ProcessArgs).
std::shared_ptr<PerfCfgService> NewPerfCfgService(ExecutablePathSource executable);

}  // namespace hv::config
