/*
 * Converts between UTF-16 and UTF-8 so that bad input costs a U+FFFD, not an error, and the walk
 * goes on behind it. Utf16ToUtf8 looks one unit ahead to join surrogate pairs, and
 * LpOleStrToString adds a null check in front of it. ConvertWindowsStringList does its own walk
 * over single units and shares just the replacement rule. Utf8ToUtf16 decodes by hand and writes a
 * pair for a code point above U+FFFF.
 */
#include "lib/pdh/text.h"

#include <cstdint>

#include "lib/util/strings.h"

namespace hv::pdh {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using util::AppendUtf8;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // U+1F600 arrives as D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is
      // 0x1F600.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, IsSurrogate(u) ? kReplacement : u);
    }
  }
  return out;
}

std::string LpOleStrToString(const PdhChar* text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text));
}

std::vector<std::string> ConvertWindowsStringList(std::span<const PdhChar> units) {
  std::vector<std::string> out;
  if (units.empty()) return out;
  std::string current;
  // Stopping one short keeps the look-ahead at units[i + 1] in range.
  for (std::size_t i = 0; i + 1 < units.size(); ++i) {
    const char16_t u = units[i];
    if (u != 0) {
      AppendUtf8(current, IsSurrogate(u) ? kReplacement : u);
      continue;
    }
    out.push_back(std::move(current));
    current.clear();
    if (units[i + 1] == 0) break;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    char32_t cp = kReplacement;
    // These defaults stand when a check below fails, so one byte is replaced and decoding resumes
    // at the next: a text ending in E2 82 gives two U+FFFD.
    std::size_t len = 1;
    auto cont = [&](std::size_t k) {
      return i + k < text.size() && (static_cast<std::uint8_t>(text[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k]) & 0x3F); };
    if (b0 < 0x80) {
      cp = b0;
    } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
      cp = ((b0 & 0x1F) << 6) | bits(1);
      len = 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
      const char32_t v = ((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      // Overlong forms and encoded surrogates are refused: ED A0 80 works out to 0xD800 and
      // becomes three U+FFFD.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
      const char32_t v = ((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace hv::pdh
