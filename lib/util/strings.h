// Small text helpers shared across the code base. Case-insensitive comparison everywhere in
// the plugin, the simulated host and the tools is ASCII case folding, as Windows and WMI
// compare the names the plugin deals with; these are the one implementation of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

namespace echo_detail {

// The length of the unit that starts at text[at]: a whole UTF-8 sequence (as far as its
// continuation bytes go), otherwise one byte.
inline std::size_t UnitLength(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t want = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (want == 1 || lead > 0xF7) return 1;
  std::size_t n = 1;
  while (n < want && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Escapes and cuts the beginning `shown` of a text of `whole` bytes (shown is all of it, or
// enough of it to fill the limit; see CutEchoed).
inline std::string Echo(std::string_view shown, std::size_t whole, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(shown.size(), limit) + 32);
  std::size_t at = 0;
  while (at < shown.size()) {
    const unsigned char c = static_cast<unsigned char>(shown[at]);
    char escape[4];
    std::string_view piece;
    std::size_t length = 1;
    if (c == '\n' || c == '\r' || c == '\t') {
      escape[0] = '\\';
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      piece = std::string_view(escape, 2);
    } else if (c < 0x20 || c == 0x7F) {
      escape[0] = '\\';
      escape[1] = 'x';
      escape[2] = kHex[c >> 4];
      escape[3] = kHex[c & 0xF];
      piece = std::string_view(escape, 4);
    } else {
      length = UnitLength(shown, at);
      piece = shown.substr(at, length);
    }
    if (out.size() + piece.size() > limit) break;
    out.append(piece);
    at += length;
  }
  if (at == whole) return out;
  out += "...[";
  out += std::to_string(whole - at);
  out += " bytes left out]";
  return out;
}

}  // namespace echo_detail

// Outside data (a request path or body, a guest's exchange items, a value read from a guest)
// as it may be echoed into a log record or a header, so that it can never read as a record
// or a header line of its own:
// - line feed, carriage return and tab are written as \n, \r and \t (a back-slash and a
//   letter); every other C0 control character and DEL as \x and two lower-case hex digits
//   (\x00, \x1b, \x7f); everything else, back-slashes included, is kept as it is;
// - of that, at most limit bytes are kept; the cut falls before an escape or a UTF-8
//   sequence, never inside one, and is followed by "...[N bytes left out]", N counting the
//   bytes of the text itself that are not shown.
inline std::string CutEchoed(std::string_view text, std::size_t limit = kEchoLimit) {
  return echo_detail::Echo(text, text.size(), limit);
}

// CutEchoed without the cut: the escapes alone, for outside texts that are bounded already.
inline std::string EscapeEchoed(std::string_view text) { return CutEchoed(text, std::string_view::npos); }

// CutEchoed of the items written as a list ("[" the items separated by single blanks "]"),
// without writing out more of the list than the limit can show.
inline std::string CutEchoed(const std::vector<std::string>& items, std::size_t limit = kEchoLimit) {
  std::size_t whole = 2 + (items.empty() ? 0 : items.size() - 1);
  for (const std::string& item : items) whole += item.size();
  // Every byte shows as at least one byte: past limit plus a UTF-8 sequence the cut is sure.
  const std::size_t enough = limit < whole && whole - limit > 4 ? limit + 4 : whole;
  std::string shown = "[";
  for (std::size_t i = 0; i < items.size() && shown.size() < enough; ++i) {
    if (i > 0) shown += ' ';
    shown.append(items[i], 0, std::min(items[i].size(), enough - std::min(enough, shown.size())));
  }
  if (shown.size() < enough) shown += ']';
  if (shown.size() > enough) shown.resize(enough);
  return echo_detail::Echo(shown, whole, limit);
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
