#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "sim/demo_host.h"
#include "sim/host.h"
#include "sim/vm_state.h"

namespace hv::sim {
namespace {

Result<std::shared_ptr<const Host>> BaseHost() {
  static std::once_flag once;
  static std::optional<Result<std::shared_ptr<const Host>>> host;
  std::call_once(once, [] {
    const char* path = std::getenv("HYPERV_SIM_HOST");
    if (path != nullptr && *path != '\0') {
      host.emplace(Host::LoadFile(path));
    } else {
      host.emplace(DemoHost());
    }
  });
  return *host;
}

}  // namespace

Result<std::shared_ptr<const Host>> CurrentHostWithoutWmi() {
  static std::once_flag once;
  static std::optional<Result<std::shared_ptr<const Host>>> host;
  std::call_once(once, [] {
    const char* path = std::getenv("HYPERV_SIM_HOST");
    if (path != nullptr && *path != '\0') {
      host.emplace(Host::LoadFileWithoutWmi(path));
    } else {
      host.emplace(DemoHost());
    }
  });
  return *host;
}

Result<std::shared_ptr<const Host>> CurrentHost() {
  auto base = BaseHost();
  HV_RETURN_IF_ERROR(base);
  const auto state_file = StateFilePath();
  if (!state_file) return base;

  // The host with the recorded power states, rebuilt when the state file changes.
  static std::mutex mu;
  static std::filesystem::file_time_type seen_time{};
  static std::uintmax_t seen_size = 0;
  static std::shared_ptr<const Host> patched;
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(*state_file, ec);
  if (ec) return base;  // nothing recorded yet
  const auto size = std::filesystem::file_size(*state_file, ec);
  std::lock_guard<std::mutex> lock(mu);
  if (!patched || time != seen_time || size != seen_size) {
    auto states = ReadVmStates(*state_file);
    HV_RETURN_IF_ERROR(states);
    patched = (*base)->WithEnabledStates(*states);
    seen_time = time;
    seen_size = size;
  }
  return patched;
}

}  // namespace hv::sim
