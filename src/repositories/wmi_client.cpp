#include "src/repositories/wmi_client.h"

namespace hv::wmi {
namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const Value* Row::Find(std::string_view name) const {
  for (const auto& [key, value] : properties) {
    if (EqualFoldAscii(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace hv::wmi
