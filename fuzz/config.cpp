// Arbitrary bytes as the plugin's configuration file: the key store either takes the text
// as one JSON object or refuses it and keeps what it held, and decoding the stored keys
// into the configuration record never crashes, whatever the values' kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/util/format.h"
#include "src/config/config.h"
#include "src/config/key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hv::config::KeyStore& store = hv::config::KeyStore::Global();
  store.Reset();
  (void)store.ReadJSON(R"({"PluginPath":{"processes":"/p"},"AgentPath":{"data":"/d"}})");
  const auto before = store.Settings();
  const hv::Error err = store.ReadJSON(text);
  if (!err.ok()) {
    if (store.Settings() != before) __builtin_trap();  // a refused file changes nothing
    if (err.Text().rfind("While parsing config: ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (!store.Settings().is_object()) __builtin_trap();
  // The empty path reads no file: the record is decoded from what the store now holds.
  hv::config::Config cfg;
  (void)cfg.LoadConfig("");
  (void)hv::Sprintf("%+v", cfg);
  return 0;
}
