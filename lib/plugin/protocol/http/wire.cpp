/*
 * Builds header lines for outgoing messages. WriteHeaderFields filters names through
 * ValidFieldName and the skip list, then passes each value to WriteHeaderField, which cleans the
 * value but not the name.
 */
#include "lib/plugin/protocol/http/wire.h"

#include <algorithm>
#include <cstring>

namespace hv::protocol::http {

bool ValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
              (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

void WriteHeaderField(std::string& out, std::string_view name, std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  std::size_t b = v.find_first_not_of(" \t");
  std::size_t e = v.find_last_not_of(" \t");
  out += name;
  out += ": ";
  // An empty or all-blank value has no first non-blank, and only the name and colon are written.
  if (b != std::string::npos) out.append(v, b, e - b + 1);
  out += "\r\n";
}

void WriteHeaderFields(std::string& out, const Headers& headers, std::initializer_list<std::string_view> skip) {
  for (const auto& [name, values] : headers) {
    if (!ValidFieldName(name)) continue;
    // The comparison is exact, so skip must use the spelling found in the map.
    if (std::find(skip.begin(), skip.end(), std::string_view(name)) != skip.end()) continue;
    for (const std::string& value : values) WriteHeaderField(out, name, value);
  }
}

}  // namespace hv::protocol::http
