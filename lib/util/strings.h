// Small text helpers shared across the code base. Case-insensitive comparison everywhere in
// the plugin, the simulated host and the tools is ASCII case folding, as Windows and WMI
// compare the names the plugin deals with; these are the one implementation of it.
#pragma once

#include <string>
#include <string_view>

namespace hv::util {

// The ASCII letter in lower case; any other character as it is.
template <class Char>
constexpr Char FoldAscii(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// True when a and b are equal with ASCII letters compared without regard to case.
template <class Char>
constexpr bool EqualFoldAscii(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) { return EqualFoldAscii<char>(a, b); }

// The text with its ASCII letters in lower case.
template <class Char>
std::basic_string<Char> ToLowerAscii(std::basic_string_view<Char> text) {
  std::basic_string<Char> out(text);
  for (Char& c : out) c = FoldAscii(c);
  return out;
}
inline std::string ToLowerAscii(std::string_view text) { return ToLowerAscii<char>(text); }
inline std::wstring ToLowerAscii(std::wstring_view text) { return ToLowerAscii<wchar_t>(text); }

}  // namespace hv::util
