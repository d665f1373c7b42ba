/*
 * Runs a child process and exchanges length-prefixed messages with it over a named pipe. Ask
 * starts a child through Start when process_ is empty, moves the request and the answer through
 * Transfer, and calls Stop when either fails, so a stream left in the middle of a frame is not
 * used again. Start sets process_, pipe_ and event_ together as its last step and Stop clears them
 * together, so a set process_ means the pipe and the event are usable too. The public methods take
 * mu_; Start, Stop and Transfer expect it to be held.
 */
#include "sim/win32/provider_process.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "lib/process/process.h"
#include "lib/process/win32/inherit_only.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/utf16.h"
#include "sim/provider_wire.h"

namespace hv::sim {
namespace {

using Clock = std::chrono::steady_clock;

Error HostError(std::string text) { return Error("the provider host " + std::move(text)); }

}  // namespace

ProviderProcess::ProviderProcess(std::wstring program, std::vector<std::string> args,
                                 std::chrono::milliseconds answer_limit)
    : program_(std::move(program)), args_(std::move(args)), answer_limit_(answer_limit) {}

ProviderProcess::~ProviderProcess() {
  std::lock_guard lock(mu_);
  Stop(true);
}

DWORD ProviderProcess::HostProcessId() {
  // Ask holds the same lock for a whole exchange, so a call made meanwhile returns only once that
  // request is over.
  std::lock_guard lock(mu_);
  return process_ ? process_id_ : 0;
}

Error ProviderProcess::Start() {
  static std::atomic<unsigned long> serial{0};
  // Process id, serial number and tick count together keep the name distinct between programs and
  // between objects in one program. FILE_FLAG_FIRST_PIPE_INSTANCE then makes creation fail if the
  // name is taken all the same.
  const std::wstring name = L"\\\\.\\pipe\\hv-wmi-simhost-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  win32::UniqueHFile pipe(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!pipe) return win32::WinCallError("CreateNamedPipeW", ::GetLastError());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Only this end is inheritable. If the host also held the server end, closing pipe_ would not
  // end its input stream. The handle is opened without FILE_FLAG_OVERLAPPED because the host uses
  // it as ordinary standard input and output.
  win32::UniqueHFile child_end(
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!child_end) return win32::WinCallError("CreateFileW " + win32::Narrow(name), ::GetLastError());
  win32::UniqueHandle child_err;
  HANDLE own_err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (own_err != nullptr && own_err != INVALID_HANDLE_VALUE) {
    ::DuplicateHandle(::GetCurrentProcess(), own_err, ::GetCurrentProcess(), child_err.put(), 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  }
  if (!child_err) {
    child_err.reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; dropping that value lets the
    // tests of child_err below see it as empty.
    if (child_err.get() == INVALID_HANDLE_VALUE) child_err.release();
  }
  win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return win32::WinCallError("CreateEventW", ::GetLastError());

  // A job that ends the host once the program holds it no longer (the program ending
  // included). Where jobs are not available, the host still ends when the pipe closes.
  win32::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_end.get();
  si.StartupInfo.hStdOutput = child_end.get();
  si.StartupInfo.hStdError = child_err.get();
  // Suspended, so that the host is in the job before it runs any code.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  HANDLE inherit[2] = {child_end.get(), child_err.get()};
  process::InheritOnly list;
  // With no standard error handle the list holds the pipe end alone.
  if (list.Init(inherit, child_err ? 2 : 1)) {
    si.lpAttributeList = list.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // CreateProcessW may write into the command line, so it needs a mutable buffer of its own.
  std::wstring command_line = win32::Widen(process::BuildWindowsCommandLine(win32::Narrow(program_), args_));
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
    const DWORD code = ::GetLastError();
    return HostError("cannot start (" + win32::Narrow(program_) + "): " + win32::SystemMessage(code));
  }
  win32::UniqueHandle process(pi.hProcess);
  win32::UniqueHandle thread(pi.hThread);
  // A host that cannot join the job still runs, just without it.
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ::ResumeThread(thread.get());

  // Members change only from here on: a failure above leaves the object without a host, and the
  // local handles close on return. child_end closes here too, which leaves the host as the holder
  // of that end, so its exit breaks the pipe.
  job_ = std::move(job);
  process_ = std::move(process);
  process_id_ = pi.dwProcessId;
  pipe_ = std::move(pipe);
  event_ = std::move(event);
  return Error();
}

void ProviderProcess::Stop(bool graceful) {
  pipe_.reset();  // the host's end of stream: it ends
  // A wait of 0 only tests whether the host has already ended. When it has not, it is terminated
  // and given up to two seconds to go.
  if (process_ && ::WaitForSingleObject(process_.get(), graceful ? 2000 : 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 2000);
  }
  process_.reset();
  process_id_ = 0;
  job_.reset();
  event_.reset();
}

Error ProviderProcess::Transfer(bool write, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    OVERLAPPED io{};
    io.hEvent = event_.get();
    ::ResetEvent(event_.get());
    // At most 1 MiB per call, which also keeps the conversion to DWORD in range; the loop moves
    // the rest.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    const BOOL done_now = write ? ::WriteFile(pipe_.get(), data, chunk, nullptr, &io)
                                : ::ReadFile(pipe_.get(), data, chunk, nullptr, &io);
    if (!done_now) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_IO_PENDING) {
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
          return HostError("ended");
        }
        return HostError(std::string(write ? "cannot be written to: " : "cannot be read: ") +
                         win32::SystemMessage(code));
      }
      // Rounded up, so 0.4 ms left waits 1 ms rather than 0. A deadline already past gives a
      // negative count, which becomes a wait of 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const DWORD wait_ms = static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
      // The event comes first because the lowest signalled index is returned: a finished transfer
      // wins over a host that ended at the same time.
      HANDLE waits[2] = {event_.get(), process_.get()};
      const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, wait_ms);
      if (woke != WAIT_OBJECT_0) {
        ::CancelIo(pipe_.get());
        // The TRUE below waits until the cancelled operation is really over. Without it the system
        // could still write to io and data after this frame is gone.
        DWORD moved = 0;
        // What arrived before the cancel still counts (a host that ends after writing).
        if (::GetOverlappedResult(pipe_.get(), &io, &moved, TRUE) && moved > 0) {
          data += moved;
          size -= moved;
          continue;
        }
        if (woke == WAIT_OBJECT_0 + 1) return HostError("ended");
        return HostError("did not answer within " + std::to_string(answer_limit_.count()) + " ms");
      }
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe_.get(), &io, &moved, FALSE)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return HostError("ended");
      return HostError(std::string(write ? "cannot be written to: " : "cannot be read: ") +
                       win32::SystemMessage(code));
    }
    // End of stream; going on would loop without progress.
    if (moved == 0 && !write) return HostError("ended");
    data += moved;
    size -= moved;
  }
  return Error();
}

Result<std::string> ProviderProcess::Ask(std::string_view request) {
  std::lock_guard lock(mu_);
  if (request.size() > wire::kMaxRequest) return HostError("was sent a request beyond the limit");
  if (!process_) HV_RETURN_IF_ERROR(Start());
  // One deadline covers the request, the answer's header and its body. It is set after Start, so
  // creating the process does not use it up.
  const Clock::time_point deadline = Clock::now() + answer_limit_;
  std::string frame(4, '\0');
  const std::uint32_t length = static_cast<std::uint32_t>(request.size());
  // Lowest byte first: a length of 300 (0x12C) is sent as 2C 01 00 00, and the header below is put
  // together in the same order.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  frame.append(request);
  Error err = Transfer(true, frame.data(), frame.size(), deadline);
  unsigned char header[4] = {};
  if (err.ok()) err = Transfer(false, reinterpret_cast<char*>(header), sizeof header, deadline);
  std::string answer;
  if (err.ok()) {
    const std::uint32_t size = static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
                               (static_cast<std::uint32_t>(header[2]) << 16) |
                               (static_cast<std::uint32_t>(header[3]) << 24);
    // Checked before the resize, so a bad header cannot demand up to 4 GiB. A size of 0 is valid:
    // Transfer returns at once and the answer is empty.
    if (size > wire::kMaxAnswer) {
      err = HostError("answered a frame of " + std::to_string(size) + " bytes, beyond the limit");
    } else {
      answer.resize(size);
      err = Transfer(false, answer.data(), answer.size(), deadline);
    }
  }
  if (!err.ok()) {
    Stop(false);  // a host that broke is not asked again; the next request starts another
    return err;
  }
  return answer;
}

Result<std::wstring> FileBesideModule(HMODULE module, std::wstring_view file_name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return win32::WinCallError("GetModuleFileNameW", ::GetLastError());
    // A result equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // 520, ...) until the path fits with room to spare.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  // Keeps the separator: for C:\tools\a.dll the last one is at index 8, so 9 characters stay and
  // b.exe gives C:\tools\b.exe. Without a separator only the file name remains.
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  path.append(file_name);
  return path;
}

}  // namespace hv::sim
