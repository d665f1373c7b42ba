// UTF-8 <-> UTF-16 for Win32 calls. Ill-formed input is converted as the system does
// (U+FFFD for what cannot be converted); empty in, empty out.
#pragma once

#include <string>
#include <string_view>

namespace hv::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace hv::win32
