#include "src/config/perf_cfg.h"

#include <filesystem>

#include "lib/runtime/util/process.h"

namespace hv::config {

std::string PerformanceCounterFilePath(std::string_view executable_path) {
  std::string folder(executable_path);
  const std::size_t cut = folder.find_last_of(runtime::PathSeparator() == '\\' ? "\\/" : "/");
  folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut == 0 ? 1 : cut);
  std::error_code ec;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(std::u8string(folder.begin(), folder.end())), ec);
  if (!ec) {
    const std::u8string text = absolute.lexically_normal().u8string();
    folder.assign(text.begin(), text.end());
  }
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += runtime::PathSeparator();
  return folder + std::string(kPerformanceCounterFile);
}

Result<model::PerformanceCounterConfig> perfCfgService::GetPerformanceCounterConfig() {
  model::PerformanceCounterConfig cfg;
  json::Into<model::PerformanceCounterConfig> target(cfg);
  if (Error err = deps_->GetDeserializerJSON()->ReadFile(&target, PerformanceCounterFilePath(executable_())); !err.ok()) {
    return err;
  }
  return cfg;
}

std::shared_ptr<PerfCfgService> NewPerfCfgService() {
  return NewPerfCfgServiceWith([] {
    const auto& args = runtime::ProcessArgs();
    return args.empty() ? std::string() : args.front();
  });
}

std::shared_ptr<PerfCfgService> NewPerfCfgServiceWith(ExecutablePathSource executable) {
  return std::make_shared<perfCfgService>(std::make_shared<cfgDalDependencies>(), std::move(executable));
}

}  // namespace hv::config
