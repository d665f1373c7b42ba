// Small text helpers shared across the code base. Case-insensitive comparison everywhere in
// the plugin, the simulated host and the tools is ASCII case folding, as Windows and WMI
// compare the names the plugin deals with; these are the one implementation of it.
#pragma once

#include <cstddef>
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

// How much of outside data (a request body, a guest's exchange items) is echoed into a header
// or a log record.
inline constexpr std::size_t kEchoLimit = 4096;

// text itself when it holds at most limit bytes; otherwise its first limit bytes (fewer when
// that would split a UTF-8 sequence) followed by "...[N bytes left out]".
inline std::string CutEchoed(std::string_view text, std::size_t limit = kEchoLimit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t keep = limit;
  // Back off over continuation bytes so that a multi-byte character is kept whole or not at all.
  for (std::size_t k = 0; k < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++k) --keep;
  std::string out(text.substr(0, keep));
  out += "...[";
  out += std::to_string(text.size() - keep);
  out += " bytes left out]";
  return out;
}

// Appends the UTF-8 form of the code point cp (at most U+10FFFF; the caller substitutes
// U+FFFD for what is not a character).
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace hv::util
