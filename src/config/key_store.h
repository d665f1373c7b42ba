// The process-wide configuration key store: the parsed file, looked up case-insensitively,
// with prefixed environment overrides of the keys the file holds.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"

namespace hv::config {

// The deepest nesting of arrays and objects a configuration file may hold (the top-level
// object is level 1).
inline constexpr int kMaxNesting = 256;

class KeyStore {
 public:
  // The one store of the process.
  static KeyStore& Global();

  // Environment overrides: variable name = prefix + "_" + upper-case key path.
  void SetEnvPrefix(std::string prefix);
  void AutomaticEnv(bool on);

  // Parses `text` as one JSON object and replaces the store's content with it. A byte-order
  // mark, comments, trailing text, a value other than an object or arrays and objects nested
  // deeper than kMaxNesting levels are parse errors ("While parsing config: ..."); the store
  // is then left as it was.
  Error ReadJSON(std::string_view text);
  // Empties the store (tests).
  void Reset();

  // A snapshot of the content with every object key lower-cased (later duplicates win)
  // and environment overrides applied to the leaves.
  nlohmann::ordered_json Settings() const;

  // The environment variable name for a lower-case key path such as "pluginpath.processes".
  std::string EnvName(std::string_view key_path) const;

 private:
  mutable std::mutex mu_;
  nlohmann::ordered_json content_ = nlohmann::ordered_json::object();  // keys lower-cased
  std::string env_prefix_;
  bool automatic_env_ = false;
};

}  // namespace hv::config
