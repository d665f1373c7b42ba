/*
 * Finds the parent's executable name in one process snapshot: its own entry gives the parent's ID,
 * and a second walk finds that ID. Any failed step yields an empty string.
 */
#include "src/cmd/parent_process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::cmd {
namespace {

// Walks the process list for the entry of pid.
bool FindEntry(HANDLE snapshot, DWORD pid, PROCESSENTRY32W& entry) {
  entry = {};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot, &entry)) return false;
  do {
    if (entry.th32ProcessID == pid) return true;
  } while (Process32NextW(snapshot, &entry));
  return false;
}

}  // namespace

std::string ParentProcessName() {
  // A failed snapshot is INVALID_HANDLE_VALUE.
  const win32::UniqueHFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return {};
  PROCESSENTRY32W self;
  if (!FindEntry(snapshot.get(), GetCurrentProcessId(), self)) return {};
  PROCESSENTRY32W parent;
  // No entry matches when the parent has exited and its ID is unused.
  if (!FindEntry(snapshot.get(), self.th32ParentProcessID, parent)) return {};
  return win32::Narrow(parent.szExeFile);
}

}  // namespace hv::cmd
