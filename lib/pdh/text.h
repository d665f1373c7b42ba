// Text conversions between PDH's UTF-16 texts and the plugin's UTF-8 texts.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pdh/api.h"

namespace hv::pdh {

// A NUL-terminated UTF-16 text as UTF-8. Surrogate pairs are combined; a unit of a broken
// pair becomes U+FFFD. A null pointer gives the empty text.
std::string LpOleStrToString(const PdhChar* text);

// Splits a UTF-16 multi-string (texts ended by a zero unit, the list by a second zero unit).
// The units are walked from the first to the second-to-last (the last one is never taken as
// a character); every unit is converted by itself, so a unit of a surrogate pair becomes
// U+FFFD. A zero unit ends the current text, which is kept even when empty; a second zero
// right after it ends the walk. Characters after the last zero reached are dropped.
//   {'a',0,'b',0,0} -> {"a","b"};  {0,0} -> {""};  {'a','b'} -> {}
std::vector<std::string> ConvertWindowsStringList(std::span<const PdhChar> units);

// UTF-8 text as UTF-16 (invalid bytes become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 units as UTF-8 (pairs combined, broken ones U+FFFD).
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace hv::pdh
