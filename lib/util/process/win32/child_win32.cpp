// Child processes on Windows: CreateProcessW with a command line quoted by the standard
// rules, anonymous pipes for the captured streams (drained by two threads while waiting),
// NUL as standard input, an environment block with the overrides, and only the three
// standard handles inherited.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <thread>
#include <utility>

#include "lib/util/process/process.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::process {
namespace {

using win32::UniqueHandle;

// The attribute list that limits inheritance to the given handles.
class AttributeList {
 public:
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  AttributeList() = default;
  ~AttributeList() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }
  bool Init() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return false;
    initialised_ = true;
    return true;
  }

 private:
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
};

// "<call>: <system message>", with the code captured right after the failing call.
Error CallError(std::string_view call, DWORD code) { return win32::WinCallError(call, code); }

// A pipe whose child end is inheritable and whose parent end is not.
struct OutputPipe {
  UniqueHandle parent_read;
  UniqueHandle child_write;
};

Result<OutputPipe> MakeOutputPipe() {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OutputPipe p;
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return CallError("CreatePipe", ::GetLastError());
  p.parent_read.reset(r);
  p.child_write.reset(w);
  if (!::SetHandleInformation(p.parent_read.get(), HANDLE_FLAG_INHERIT, 0))
    return CallError("SetHandleInformation", ::GetLastError());
  return p;
}

Result<UniqueHandle> OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::UniqueHFile h(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!h) return CallError("CreateFileW NUL", ::GetLastError());
  return UniqueHandle(h.release());
}

// An inheritable copy of one of our standard handles, or NUL when we have none.
Result<UniqueHandle> InheritableStd(DWORD which, DWORD nul_access) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return OpenNul(nul_access);
  UniqueHandle dup;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), dup.put(), 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return OpenNul(nul_access);
  }
  return dup;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

std::wstring_view EntryName(std::wstring_view entry) {
  // Entries such as "=C:=C:\dir" begin with '='; the name ends at the next one.
  const std::size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

// The parent's environment with the overrides set, as a double-NUL-terminated block sorted
// by name without regard to case (as Windows keeps it).
Result<std::wstring> BuildEnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return CallError("GetEnvironmentStringsW", ::GetLastError());
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring entry(p);
    p += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  ::FreeEnvironmentStringsW(block);

  for (const auto& [key, value] : overrides) {
    const std::wstring wkey = win32::Widen(key);
    std::erase_if(entries, [&](const std::wstring& e) { return SameName(EntryName(e), wkey); });
    entries.push_back(wkey + L"=" + win32::Widen(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view na = EntryName(a), nb = EntryName(b);
    const std::size_t n = std::min(na.size(), nb.size());
    for (std::size_t i = 0; i < n; ++i) {
      const wint_t ca = std::towupper(na[i]), cb = std::towupper(nb[i]);
      if (ca != cb) return ca < cb;
    }
    return na.size() < nb.size();
  });

  std::wstring out;
  for (const std::wstring& e : entries) {
    out.append(e);
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// Reads a pipe to its end into text. Runs on its own thread.
void ReadAllFrom(HANDLE pipe, std::string& text, DWORD& failure) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_BROKEN_PIPE) failure = code;  // broken pipe: every writer has closed
      return;
    }
    if (got == 0) return;
    text.append(buffer, got);
  }
}

class WindowsChild final : public Child {
 public:
  WindowsChild(UniqueHandle process, DWORD pid, UniqueHandle out, UniqueHandle err)
      : process_(std::move(process)), pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

  Result<int> Wait() override {
    if (status_) return *status_;
    DWORD out_failure = 0, err_failure = 0;
    if (out_ || err_) {
      // Both pipes are read at once, so a child that fills one while we wait on the other
      // never blocks.
      std::optional<std::thread> err_reader;
      if (err_) err_reader.emplace([this, &err_failure] { ReadAllFrom(err_.get(), stderr_, err_failure); });
      if (out_) ReadAllFrom(out_.get(), stdout_, out_failure);
      if (err_reader) err_reader->join();
      out_.reset();
      err_.reset();
    }
    if (::WaitForSingleObject(process_.get(), INFINITE) == WAIT_FAILED)
      return CallError("WaitForSingleObject", ::GetLastError());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return CallError("GetExitCodeProcess", ::GetLastError());
    if (out_failure != 0) return CallError("ReadFile stdout", out_failure);
    if (err_failure != 0) return CallError("ReadFile stderr", err_failure);
    status_ = static_cast<int>(code);
    return *status_;
  }

  Error Kill() override {
    if (status_) return Error();
    if (!::TerminateProcess(process_.get(), 1)) {
      const DWORD code = ::GetLastError();
      DWORD exit_code = 0;
      // A process that has already ended cannot be terminated: not a failure.
      if (::GetExitCodeProcess(process_.get(), &exit_code) && exit_code != STILL_ACTIVE) return Error();
      return CallError("TerminateProcess", code);
    }
    return Error();
  }

  long Pid() const override { return static_cast<long>(pid_); }
  const std::string& Stdout() const override { return stdout_; }
  const std::string& Stderr() const override { return stderr_; }

 private:
  UniqueHandle process_;
  DWORD pid_;
  UniqueHandle out_;
  UniqueHandle err_;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

constexpr std::size_t kMaxCommandLine = 32767;  // characters, including the terminating NUL

}  // namespace

Result<std::unique_ptr<Child>> Spawn(const std::string& exe, const std::vector<std::string>& args,
                                     const SpawnOptions& options) {
  // A NUL would end the command line early and silently drop what follows; refuse instead.
  if (exe.find('\0') != std::string::npos) return Error("start " + exe + ": program path contains a NUL byte");
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return Error("start " + exe + ": argument contains a NUL byte");
  }
  for (const auto& [key, value] : options.env) {
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return Error("start " + exe + ": invalid environment variable \"" + key + "\"");
    }
  }

  const std::wstring application = win32::Widen(exe);
  std::wstring command_line = win32::Widen(BuildWindowsCommandLine(exe, args));
  if (command_line.size() + 1 > kMaxCommandLine) {
    return Error("start " + exe + ": command line too long (" + std::to_string(command_line.size()) +
                     " characters, at most 32766)",
                 OsCode::Win32(ERROR_FILENAME_EXCED_RANGE));
  }

  // The three handles the child gets, each inheritable.
  UniqueHandle child_in, child_out, child_err;
  UniqueHandle parent_out, parent_err;
  {
    auto in = options.inherit_stdin ? InheritableStd(STD_INPUT_HANDLE, GENERIC_READ) : OpenNul(GENERIC_READ);
    if (!in.ok()) return Error("start " + exe + ": " + in.error().Text(), in.error().code());
    child_in = std::move(in).value();
  }
  if (options.capture_output) {
    auto o = MakeOutputPipe();
    if (!o.ok()) return Error("start " + exe + ": " + o.error().Text(), o.error().code());
    auto e = MakeOutputPipe();
    if (!e.ok()) return Error("start " + exe + ": " + e.error().Text(), e.error().code());
    parent_out = std::move(o->parent_read);
    child_out = std::move(o->child_write);
    parent_err = std::move(e->parent_read);
    child_err = std::move(e->child_write);
  } else {
    auto o = InheritableStd(STD_OUTPUT_HANDLE, GENERIC_WRITE);
    if (!o.ok()) return Error("start " + exe + ": " + o.error().Text(), o.error().code());
    auto e = InheritableStd(STD_ERROR_HANDLE, GENERIC_WRITE);
    if (!e.ok()) return Error("start " + exe + ": " + e.error().Text(), e.error().code());
    child_out = std::move(o).value();
    child_err = std::move(e).value();
  }

  std::optional<std::wstring> env_block;
  if (!options.env.empty()) {
    auto block = BuildEnvironmentBlock(options.env);
    if (!block.ok()) return Error("start " + exe + ": " + block.error().Text(), block.error().code());
    env_block = std::move(block).value();
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in.get();
  si.StartupInfo.hStdOutput = child_out.get();
  si.StartupInfo.hStdError = child_err.get();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;

  // Only these handles are inherited, so that another thread's inheritable handles (or a
  // concurrent child's pipe ends) never leak into this child and keep its pipes open.
  HANDLE inherit[3] = {child_in.get(), child_out.get(), child_err.get()};
  std::size_t inherit_count = 3;
  if (inherit[2] == inherit[1]) inherit_count = 2;
  AttributeList attributes;
  if (attributes.Init() &&
      ::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                  inherit_count * sizeof(HANDLE), nullptr, nullptr)) {
    si.lpAttributeList = attributes.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        env_block ? env_block->data() : nullptr, nullptr, &si.StartupInfo, &pi)) {
    const DWORD code = ::GetLastError();
    return Error("start " + exe + ": " + win32::SystemMessage(code), OsCode::Win32(static_cast<std::uint32_t>(code)));
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // The child's ends close here, so end of stream comes when the child (and anything it
  // handed them to) ends.
  child_in.reset();
  child_out.reset();
  child_err.reset();
  return std::unique_ptr<Child>(
      std::make_unique<WindowsChild>(std::move(process), pi.dwProcessId, std::move(parent_out), std::move(parent_err)));
}

}  // namespace hv::process
