// Figures through the Win32 API (also under Wine, which answers 0 handles to
// GetProcessHandleCount: the handle figure is a fresh handle's value instead).
#include <windows.h>
// windows.h first.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <charconv>
#include <cwctype>
#include <string>
#include <vector>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"
#include "tools/proc-probe/probe.h"

namespace hv::probe {

namespace {

// How many fresh handles are made in the process at once; the highest value is reported, so
// one freed slot low in the table does not hide a table that has grown.
constexpr int kFreshHandles = 16;

bool SameName(std::wstring a, std::wstring b) {
  auto lower = [](std::wstring& s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  };
  lower(a);
  lower(b);
  return a == b;
}

Result<std::int64_t> FindByName(std::string_view name) {
  win32::UniqueHFile snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return win32::WinCallError("CreateToolhelp32Snapshot", ::GetLastError());
  const std::wstring wanted = win32::Widen(name);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::int64_t> found;
  for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
    if (SameName(entry.szExeFile, wanted)) found.push_back(entry.th32ProcessID);
  }
  if (found.empty()) return Error("no process runs " + std::string(name));
  if (found.size() > 1) return Error("several processes run " + std::string(name));
  return found.front();
}

Result<std::uint32_t> CountThreads(DWORD pid) {
  win32::UniqueHFile snap(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return win32::WinCallError("CreateToolhelp32Snapshot", ::GetLastError());
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  std::uint32_t n = 0;
  for (BOOL more = ::Thread32First(snap.get(), &entry); more; more = ::Thread32Next(snap.get(), &entry)) {
    if (entry.th32OwnerProcessID == pid) ++n;
  }
  return n;
}

// Duplicates an event of this process into the target a few times, notes the highest value
// the target's table gave, and closes the copies in the target again.
Result<std::uint64_t> FreshHandle(HANDLE process) {
  win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return win32::WinCallError("CreateEventW", ::GetLastError());
  std::vector<HANDLE> remote;
  Error failure;
  for (int i = 0; i < kFreshHandles; ++i) {
    HANDLE h = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), event.get(), process, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      failure = win32::WinCallError("DuplicateHandle", ::GetLastError());
      break;
    }
    remote.push_back(h);
  }
  std::uint64_t highest = 0;
  for (HANDLE h : remote) {
    highest = std::max<std::uint64_t>(highest, reinterpret_cast<std::uintptr_t>(h));
    // Closed in the target by moving it back here (a null target process is not honoured
    // everywhere: Wine leaves the copy open), then closed here.
    HANDLE back = nullptr;
    if (::DuplicateHandle(process, h, ::GetCurrentProcess(), &back, 0, FALSE,
                          DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS)) {
      ::CloseHandle(back);
    }
  }
  if (!failure.ok()) return failure;
  return highest;
}

}  // namespace

std::string_view HandlesLabel() { return "fresh_handle"; }

Result<ProcessFigures> ProbeProcess(std::string_view pid_or_name) {
  ProcessFigures f;
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(pid_or_name.data(), pid_or_name.data() + pid_or_name.size(), pid);
  if (ec == std::errc() && end == pid_or_name.data() + pid_or_name.size() && pid > 0) {
    f.pid = pid;
  } else {
    HV_ASSIGN_OR_RETURN(f.pid, FindByName(pid_or_name));
  }
  const DWORD id = static_cast<DWORD>(f.pid);
  win32::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, id));
  if (!process) return win32::WinCallError("OpenProcess", ::GetLastError());
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!::GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) {
    return win32::WinCallError("GetProcessMemoryInfo", ::GetLastError());
  }
  f.resident_bytes = memory.WorkingSetSize;
  HV_ASSIGN_OR_RETURN(f.threads, CountThreads(id));
  HV_ASSIGN_OR_RETURN(f.handles, FreshHandle(process.get()));
  return f;
}

}  // namespace hv::probe
