/*
 * Finds the performance-counter file beside the executable and reads it into a record. Each
 * request asks the path source anew, cuts the path down to its folder, makes that absolute,
 * appends the file name and passes the result to the JSON reader. The service holds only its two
 * collaborators, no earlier result.
 */
#include "src/config/perf_cfg.h"

#include <filesystem>

#include "lib/runtime/util/process.h"

namespace hv::config {

std::string ExecutableFolder(std::string_view executable_path, bool windows_paths) {
  // The length of a drive prefix ("C:", "\\?\C:"), 0 when there is none.
  auto drive_at = [&](std::size_t at) {
    const std::string_view p = executable_path;
    return p.size() >= at + 2 && p[at + 1] == ':' && (p[at] | 0x20) >= 'a' && (p[at] | 0x20) <= 'z';
  };
  std::size_t drive = 0;
  if (windows_paths) {
    if (drive_at(0)) {
      drive = 2;
    } else if ((executable_path.starts_with("\\\\?\\") || executable_path.starts_with("\\\\.\\")) && drive_at(4)) {
      drive = 6;
    }
  }
  const std::size_t cut = executable_path.find_last_of(windows_paths ? "\\/" : "/");
  // A separator inside the drive prefix ends no folder: in "\\?\C:a.exe" the last one is at 3,
  // below drive = 6, so the result is "\\?\C:".
  if (cut == std::string_view::npos || cut < drive) {
    return drive != 0 ? std::string(executable_path.substr(0, drive)) : std::string(".");
  }
  // The separator of a root stays: "/", "\", "C:\" (without it "C:" is drive C's current
  // folder).
  const bool root = cut == 0 || (drive != 0 && cut == drive);
  return std::string(executable_path.substr(0, root ? cut + 1 : cut));
}

std::string PerformanceCounterFilePath(std::string_view executable_path) {
  std::string folder = ExecutableFolder(executable_path, runtime::PathSeparator() == '\\');
  std::error_code ec;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::filesystem::path(std::u8string(folder.begin(), folder.end())), ec);
  // On failure the folder stays as ExecutableFolder wrote it, possibly relative.
  if (!ec) {
    const std::u8string text = absolute.lexically_normal().u8string();
    folder.assign(text.begin(), text.end());
  }
  // Normalising an absolute path that ends in "." leaves a trailing separator, and a root has one
  // too; a second must not be added.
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

std::shared_ptr<PerfCfgService> NewPerfCfgService(ExecutablePathSource executable) {
  return std::make_shared<perfCfgService>(std::make_shared<cfgDalDependencies>(), std::move(executable));
}

}  // namespace hv::config
