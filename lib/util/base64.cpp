/*
 * Converts between raw bytes and padded base64 text, with the decode table derived from the
 * alphabet that Encode uses. Encode maps three bytes to four symbols through a 24-bit value;
 * Decode reverses this in one pass, gathering six bits per symbol and reporting the position of
 * bad input.
 */
#include "lib/util/base64.h"

#include <array>

#include "lib/util/format.h"

namespace hv::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time from kAlphabet, so the two cannot drift apart; -1 marks a byte that is no
// symbol.
constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();

Error Illegal(std::size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

}  // namespace

std::string Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "A" gives v = 0x410000, whose top two groups are both
    // 16, hence "QQ==".
    unsigned v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned acc = 0;
  int count = 0;         // symbols in the current quantum (0..3)
  int padding = 0;       // '=' seen in the current quantum
  bool finished = false; // a padded quantum was completed; only line breaks may follow
  std::size_t first_pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (finished) return Illegal(i);
    if (c == '=') {
      // Padding may only stand in the last one or two places of a quantum.
      if (padding == 0) {
        if (count < 2) return Illegal(i);
        first_pad = i;
      }
      ++padding;
      if (count + padding == 4) {
        finished = true;
        // Two symbols hold 12 bits, of which the low 4 are filler: "QQ" gives acc = 1040, and 1040
        // >> 4 is 65, 'A'.
        if (count == 2) out.push_back(static_cast<char>(acc >> 4));
        if (count == 3) {
          out.push_back(static_cast<char>(acc >> 10));
          out.push_back(static_cast<char>((acc >> 2) & 0xFF));
        }
        count = 0;
      }
      continue;
    }
    // A symbol after incomplete padding blames the first '=', not the symbol: "QQ=Q" fails at byte
    // 2.
    if (padding > 0) return Illegal(first_pad);
    const int v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return Illegal(i);
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      count = 0;
    }
  }
  // Text that ends inside a quantum has no bad byte to point at, so the error gives the length:
  // "QQ=" fails at 3.
  if (padding > 0 && !finished) return Illegal(text.size());
  if (count != 0) return Illegal(text.size());
  return out;
}

}  // namespace hv::base64
