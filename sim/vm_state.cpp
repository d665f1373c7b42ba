/*
 * Keeps a table of names and integers as one flat JSON object on disk. Nothing is cached: each
 * read parses the whole file and each write replaces the whole table, so changing one entry means
 * reading all, editing and writing all back.
 */
#include "sim/vm_state.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/util/env.h"
#include "lib/util/format.h"

namespace hv::sim {

std::optional<std::string> StateFilePath() {
  auto path = util::LookupEnv("HYPERV_SIM_STATE");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

Result<VmStates> ReadVmStates(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Any failure to open the file gives an empty table, not an error.
  if (!in) return VmStates{};
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed or empty text comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Errorf("simulated host state %s: not a JSON object", path);
  VmStates states;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_number_integer()) return Errorf("simulated host state %s: %s is not an integer", path, it.key());
    states[it.key()] = it.value().get<std::int64_t>();
  }
  return states;
}

Error WriteVmStates(const std::string& path, const VmStates& states) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, state] : states) doc[name] = state;
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Errorf("simulated host state %s: cannot write", temp);
    out << doc.dump();
    // Flushing exposes a failed write while the old file is still intact; the scope then closes
    // the stream, since Windows won't rename an open file.
    if (!out.flush()) return Errorf("simulated host state %s: cannot write", temp);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) return Errorf("simulated host state %s: %s", path, ec.message());
  return Error();
}

}  // namespace hv::sim
