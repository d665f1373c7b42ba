// Process facts on Windows: the wide command line and the DNS host name, as UTF-8.
#define NOGDI
#include <windows.h>
#include <shellapi.h>

#include "lib/runtime/util/process.h"

#include "lib/util/win32/utf16.h"

namespace hv::runtime {

char PathSeparator() { return '\\'; }

namespace platform {

std::vector<std::string> ArgsFromSystem(int argc, char** argv) {
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) out.push_back(win32::Narrow(wide[i]));
    LocalFree(wide);
    // The first element as the loader saw it; a quoted or bare program name on the
    // command line may differ from the module path, but it is what the caller gave.
    return out;
  }
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return out;
}

bool ReadHostname(std::string& out) {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return false;
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) return false;
  out = win32::Narrow(std::wstring_view(buf.data(), size));
  return true;
}

}  // namespace platform
}  // namespace hv::runtime
