// Small text helpers of the simulated host: ASCII case folding, as WMI compares names.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace hv::sim {

inline char FoldChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldChar(c);
  return out;
}

inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

}  // namespace hv::sim
