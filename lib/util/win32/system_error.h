// The texts of Win32 error codes and HRESULTs, as the plugin writes them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::win32 {

// The system's message for a Win32 error code or an HRESULT, without the trailing line
// break ("The system cannot find the file specified."); "Winapi error #<code>" when the
// system has none.
std::string SystemMessage(DWORD code);
// SystemMessage as an Error carrying the code.
Error WinError(DWORD code);
// "<call>: <system message>", carrying the code.
Error WinCallError(std::string_view call, DWORD code);
// An HRESULT as eight upper-case hexadecimal digits: "0x8004100E".
std::string HResultHex(HRESULT hr);

}  // namespace hv::win32
