#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "sim/demo_host.h"
#include "sim/host.h"
#include "sim/vm_state.h"

namespace hv::sim {
namespace {

// The fixture named by HYPERV_SIM_HOST, read by `load`, else the built-in demo host.
Result<std::shared_ptr<const Host>> NamedHost(Result<std::shared_ptr<const Host>> (*load)(const std::string&)) {
  const char* path = std::getenv("HYPERV_SIM_HOST");
  if (path != nullptr && *path != '\0') return load(path);
  return DemoHost();
}

Result<std::shared_ptr<const Host>> BaseHost() {
  static const Result<std::shared_ptr<const Host>> host = NamedHost(&Host::LoadFile);
  return host;
}

}  // namespace

Result<std::shared_ptr<const Host>> CurrentHostWithoutWmi() {
  static const Result<std::shared_ptr<const Host>> host = NamedHost(&Host::LoadFileWithoutWmi);
  return host;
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
