// Child processes on Windows: CreateProcessW with a command line quoted by the standard
// rules, a pipe per captured stream whose parent end is overlapped (both drained by one
// WaitForMultipleObjects loop together with the process handle, with or without a
// deadline, and no thread of its own; the process's own end ends the wait), NUL as
// standard input, an environment block with the overrides, and only the three standard
// handles inherited.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <cwctype>
#include <optional>
#include <utility>

#include "lib/process/process.h"
#include "lib/process/win32/inherit_only.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::process {
namespace {

using win32::UniqueHandle;

// "<call>: <system message>", with the code captured right after the failing call.
Error CallError(std::string_view call, DWORD code) { return win32::WinCallError(call, code); }

// A pipe whose child end is inheritable and whose parent end is not. The parent end is opened
// for overlapped reads (anonymous pipes cannot be), so it is a named pipe with a name of its
// own, one instance, local clients only, connected by the child end at once.
struct OutputPipe {
  UniqueHandle parent_read;
  UniqueHandle child_write;
};

Result<OutputPipe> MakeOutputPipe() {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\hv-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  win32::UniqueHFile server(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!server) return CallError("CreateNamedPipeW", ::GetLastError());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win32::UniqueHFile client(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &sa, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!client) return CallError("CreateFileW " + win32::Narrow(name), ::GetLastError());
  OutputPipe p;
  p.parent_read.reset(server.release());
  p.child_write.reset(client.release());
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

// The parent's end of one captured stream with its one overlapped read. Not movable: the
// system writes into ov_ and buffer_ while a read is in flight, and the destructor cancels
// and drains that read before they go.
class StreamReader {
 public:
  StreamReader(UniqueHandle pipe, std::string& sink) : pipe_(std::move(pipe)), sink_(sink) {}
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { Close(); }

  Error Init() {
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return CallError("CreateEventW", ::GetLastError());
    return Error();
  }
  bool open() const { return static_cast<bool>(pipe_); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }
  DWORD failure() const { return failure_; }

  // Starts reads until one stays in flight or the stream ends.
  void Pump() {
    while (pipe_ && !pending_) {
      ov_ = OVERLAPPED{};
      ov_.hEvent = event_.get();
      if (::ReadFile(pipe_.get(), buffer_, sizeof buffer_, nullptr, &ov_)) {
        Finish();  // completed at once
        continue;
      }
      const DWORD code = ::GetLastError();
      if (code == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        End(code);
      }
    }
  }

  // Takes the result of the read in flight once its event is signalled.
  void Complete() {
    if (!pending_) return;
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_.get(), &ov_, &got, FALSE)) {
      pending_ = false;
      sink_.append(buffer_, got);
      return;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_IO_INCOMPLETE) return;  // not finished after all
    pending_ = false;
    End(code);
  }

  // Takes what the pipe holds now, at most about `limit` bytes, without waiting for more:
  // the read in flight if it has completed, then reads while data is there. A read still in
  // flight afterwards waits for data that is not there (Close cancels it).
  void TakeAvailable(std::size_t limit) {
    std::size_t taken = 0;
    while (pipe_ && taken < limit) {
      const std::size_t before = sink_.size();
      if (pending_) {
        if (::WaitForSingleObject(event_.get(), 0) != WAIT_OBJECT_0) return;
        Complete();
        if (pending_) return;
      } else {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) {
          End(::GetLastError());  // broken pipe: every writer has closed and nothing is left
          return;
        }
        if (available == 0) return;
        ov_ = OVERLAPPED{};
        ov_.hEvent = event_.get();
        if (::ReadFile(pipe_.get(), buffer_, sizeof buffer_, nullptr, &ov_)) {
          Finish();
        } else if (const DWORD code = ::GetLastError(); code == ERROR_IO_PENDING) {
          pending_ = true;  // data is there: it completes at once, the next round takes it
        } else {
          End(code);
        }
      }
      taken += sink_.size() - before;
    }
  }

  // Cancels the read in flight, waits until the system is done with it, closes the pipe.
  void Close() {
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &ov_);
      DWORD got = 0;
      if (::GetOverlappedResult(pipe_.get(), &ov_, &got, TRUE)) sink_.append(buffer_, got);
      pending_ = false;
    }
    pipe_.reset();
  }

 private:
  void Finish() {
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_.get(), &ov_, &got, FALSE)) {
      sink_.append(buffer_, got);
    } else {
      End(::GetLastError());
    }
  }
  // Broken pipe: every writer has closed, the normal end of the stream.
  void End(DWORD code) {
    if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) failure_ = code;
    pipe_.reset();
  }

  UniqueHandle pipe_;
  UniqueHandle event_;
  std::string& sink_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  DWORD failure_ = 0;
  char buffer_[65536];
};

using SteadyTime = std::chrono::steady_clock::time_point;

// The most taken from one stream once the process has ended: far more than its pipe holds
// (64 KiB), so all that the process itself wrote, and a bound on what something it left
// behind adds meanwhile.
constexpr std::size_t kTakeAfterExit = 1 << 20;

// The time-out for WaitForMultipleObjects until the deadline, rounded up; INFINITE without one.
DWORD WaitTimeout(const std::optional<SteadyTime>& deadline) {
  if (!deadline) return INFINITE;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

class WindowsChild final : public Child {
 public:
  WindowsChild(UniqueHandle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}

  // Takes the parent ends of the captured streams (either may be empty).
  Error Capture(UniqueHandle out, UniqueHandle err) {
    if (out) {
      out_ = std::make_unique<StreamReader>(std::move(out), stdout_);
      HV_RETURN_IF_ERROR(out_->Init());
    }
    if (err) {
      err_ = std::make_unique<StreamReader>(std::move(err), stderr_);
      HV_RETURN_IF_ERROR(err_->Init());
    }
    return Error();
  }

  Error Kill() override {
    if (status_ || exited_) return Error();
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
  // Reads both pipes while waiting for the process, or until the deadline passes
  // (std::nullopt; reads in flight stay in flight for the next wait or the destructor).
  // The process's own end is the end of the wait: what the pipes hold then is taken without
  // waiting and our ends are closed, whoever else still holds the other ends (something the
  // child started is left as it is: it is not ours, and it no longer holds the wait).
  Result<std::optional<int>> WaitUntil(const std::optional<SteadyTime>& deadline) override {
    if (status_) return std::optional<int>(*status_);
    StreamReader* readers[2] = {out_.get(), err_.get()};
    for (;;) {
      if (exited_) return Ended();
      HANDLE handles[3];
      StreamReader* owners[3] = {nullptr, nullptr, nullptr};
      DWORD n = 0;
      handles[n++] = process_.get();
      for (StreamReader* r : readers) {
        if (r == nullptr) continue;
        r->Pump();
        if (r->pending()) {
          owners[n] = r;
          handles[n++] = r->event();
        }
      }

      const DWORD timeout = WaitTimeout(deadline);
      const DWORD r = ::WaitForMultipleObjects(n, handles, FALSE, timeout);
      if (r == WAIT_TIMEOUT) return std::optional<int>();
      if (r == WAIT_FAILED) return CallError("WaitForMultipleObjects", ::GetLastError());
      if (r >= WAIT_OBJECT_0 + n) return Error("WaitForMultipleObjects: unexpected answer " + std::to_string(r));
      const DWORD index = r - WAIT_OBJECT_0;
      if (owners[index] != nullptr) {
        owners[index]->Complete();
        continue;
      }
      if (!::GetExitCodeProcess(process_.get(), &exit_code_)) return CallError("GetExitCodeProcess", ::GetLastError());
      exited_ = true;
    }
  }

  // Everything the process itself wrote is in the pipes once it has ended (a write that
  // does not fit waits, and an ended process waits no more).
  Result<std::optional<int>> Ended() {
    for (StreamReader* r : {out_.get(), err_.get()}) {
      if (r == nullptr) continue;
      r->TakeAvailable(kTakeAfterExit);
      r->Close();
    }
    if (out_ && out_->failure() != 0) return CallError("ReadFile stdout", out_->failure());
    if (err_ && err_->failure() != 0) return CallError("ReadFile stderr", err_->failure());
    status_ = static_cast<int>(exit_code_);
    return std::optional<int>(*status_);
  }

  UniqueHandle process_;
  DWORD pid_;
  std::string stdout_;
  std::string stderr_;
  // Declared after the strings they fill, so they are destroyed (their reads cancelled) first.
  std::unique_ptr<StreamReader> out_;
  std::unique_ptr<StreamReader> err_;
  bool exited_ = false;
  DWORD exit_code_ = 0;
  std::optional<int> status_;
};

constexpr std::size_t kMaxCommandLine = 32767;  // characters, including the terminating NUL

}  // namespace

Result<std::unique_ptr<Child>> Spawn(const std::string& exe, const std::vector<std::string>& args,
                                     const SpawnOptions& options) {
  HV_RETURN_IF_ERROR(CheckSpawnRequest(exe, args, options));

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
  InheritOnly attributes;
  if (attributes.Init(inherit, inherit_count)) {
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
  auto made = std::make_unique<WindowsChild>(std::move(process), pi.dwProcessId);
  if (Error e = made->Capture(std::move(parent_out), std::move(parent_err)); !e.ok()) {
    (void)made->Kill();  // a child whose output cannot be read is not left running
    return Error("start " + exe + ": " + e.Text(), e.code());
  }
  return std::unique_ptr<Child>(std::move(made));
}

}  // namespace hv::process
