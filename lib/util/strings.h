// Small text helpers shared across the code base.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::util {

// True when a and b are equal with ASCII letters compared without regard to case.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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

}  // namespace hv::util
