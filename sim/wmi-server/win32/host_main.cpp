// hv-wmi-simhost.exe: the simulated WMI provider's host process, the counterpart of WMI's
// provider host on Windows. hv-wmi-sim.dll starts it beside itself on a program's first WMI
// request, with its standard input and output on one pipe (sim/win32/provider_process.h),
// and asks it one request at a time (sim/provider_wire.h). It holds the simulated host and
// evaluates the queries:
//
//   hv-wmi-simhost.exe [--host FILE]
//
// Without --host it serves the process's simulated host (HYPERV_SIM_HOST, else the built-in
// demo host), read again at every request so that power states recorded meanwhile show;
// with it, that fixture file, read once. It ends when its input ends (the program closed
// the pipe or ended), and with status 1 on a frame it cannot take. A host that cannot be
// read is reported once on the standard error and answered as WBEM_E_FAILED.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lib/util/win32/utf16.h"
#include "sim/host.h"
#include "sim/provider_wire.h"

namespace {

using hv::Result;
using hv::sim::Host;

// Exactly `size` bytes, or false at the end of input or on a failure.
bool ReadAll(HANDLE in, char* data, std::size_t size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(in, data, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
    data += got;
    size -= got;
  }
  return true;
}

bool WriteAll(HANDLE out, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(size < (1u << 20) ? size : (1u << 20));
    if (!WriteFile(out, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

// The fixture named after --host, if any.
std::optional<std::string> HostFileArgument() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::optional<std::string> file;
  for (int i = 1; argv != nullptr && i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--host") file = hv::win32::Narrow(argv[i + 1]);
  }
  if (argv != nullptr) LocalFree(argv);
  return file;
}

}  // namespace

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const std::optional<std::string> host_file = HostFileArgument();
  std::optional<Result<std::shared_ptr<const Host>>> fixed;
  if (host_file) fixed.emplace(Host::LoadFile(*host_file));
  bool reported = false;
  for (;;) {
    unsigned char header[4];
    if (!ReadAll(in, reinterpret_cast<char*>(header), sizeof header)) return 0;
    const std::uint32_t size = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                               (static_cast<std::uint32_t>(header[2]) << 16) |
                               (static_cast<std::uint32_t>(header[3]) << 24);
    if (size > hv::sim::wire::kMaxRequest) {
      std::fprintf(stderr, "hv-wmi-simhost: a request of %lu bytes, beyond the limit\n", static_cast<unsigned long>(size));
      return 1;
    }
    std::string message(size, '\0');
    if (!ReadAll(in, message.data(), message.size())) return 0;
    const auto request = hv::sim::wire::DecodeRequest(message);
    if (!request) {
      std::fprintf(stderr, "hv-wmi-simhost: a request it cannot read\n");
      return 1;
    }
    const Result<std::shared_ptr<const Host>> host = fixed ? *fixed : hv::sim::CurrentHost();
    if (!host.ok() && !reported) {
      reported = true;
      std::fprintf(stderr, "simulated WMI provider: %s\n", host.error().Text().c_str());
    }
    std::string answer = hv::sim::wire::Answer(host, *request);
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((answer.size() >> (8 * i)) & 0xFF);
    if (!WriteAll(out, frame.data(), frame.size()) || !WriteAll(out, answer.data(), answer.size())) return 0;
  }
}
