#include "src/cmd/parent_process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace hv::cmd {
namespace {

class SnapshotHandle {
 public:
  explicit SnapshotHandle(HANDLE h) : h_(h) {}
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  ~SnapshotHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Walks the process list for the entry of pid.
bool FindEntry(HANDLE snapshot, DWORD pid, PROCESSENTRY32W& entry) {
  entry = {};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot, &entry)) return false;
  do {
    if (entry.th32ProcessID == pid) return true;
  } while (Process32NextW(snapshot, &entry));
  return false;
}

}  // namespace

std::string ParentProcessName() {
  SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return {};
  PROCESSENTRY32W self;
  if (!FindEntry(snapshot.get(), GetCurrentProcessId(), self)) return {};
  PROCESSENTRY32W parent;
  if (!FindEntry(snapshot.get(), self.th32ParentProcessID, parent)) return {};
  return Utf8(parent.szExeFile);
}

}  // namespace hv::cmd
