/*
 * Finds a row's property by name, ignoring ASCII case; the first match wins, nullptr without one.
 */
#include "src/repositories/wmi_client.h"

#include "lib/util/strings.h"

namespace hv::wmi {

const Value* Row::Find(std::string_view name) const {
  for (const auto& [key, value] : properties) {
    if (util::EqualFoldAscii(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace hv::wmi
