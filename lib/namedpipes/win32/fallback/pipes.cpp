/*
 * Serves and dials named pipes with overlapped I/O. Listen creates the first pipe instance and
 * hands it to a listener; an accept takes that instance or makes a new one, waits for a client and
 * wraps the handle in a connection. DialTimeout repeats short connection attempts until one
 * succeeds, fails for good or runs out of time, and yields the same kind of connection. Reads and
 * writes share one routine that counts itself in under the connection's mutex and waits with the
 * mutex free, which lets Close run meanwhile. Both Close methods rely on such counts to know when
 * waiting calls have left.
 */
#include "lib/namedpipes/win32/fallback/pipes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/namedpipes/win32/api.h"

namespace hv::namedpipes::fallback {
namespace {

using win32::UniqueHandle;
using win32::UniqueHFile;
using win32::WinError;

constexpr DWORD kBufferSize = 512;

Error InvalidAddress(const std::string& path, DWORD code) {
  return MakePipeError("Invalid pipe address '" + path + "'.", false, OsCode::Win32(code));
}

// CancelIoEx cancels just the operation of o; CancelIo ignores o and cancels what the calling
// thread itself started on h. ERROR_NOT_FOUND means there was nothing left to cancel, because the
// operation had already finished, so it counts as success.
Error CancelPending(HANDLE h, OVERLAPPED* o) {
  const BOOL ok = win32::HasCancelIoEx() ? win32::CancelIoEx(h, o) : ::CancelIo(h);
  if (!ok && ::GetLastError() != ERROR_NOT_FOUND) return win32::WinCallError("CancelIoEx", ::GetLastError());
  return Error();
}

Result<UniqueHFile> CreateInstance(const std::wstring& wpath, const std::string& path, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  // With this flag creation fails if the name already has an instance, so Listen cannot join a
  // pipe that another server owns. Later instances must leave it out, or they would fail on the
  // listener's own pipe.
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  UniqueHFile h(::CreateNamedPipeW(wpath.c_str(), open_mode, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES,
                                        kBufferSize, kBufferSize, 0, nullptr));
  if (!h) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_INVALID_NAME) return InvalidAddress(path, err);
    return WinError(err);
  }
  return h;
}

Result<UniqueHandle> MakeEvent(bool signalled) {
  // Manual reset (TRUE) keeps the event signalled after WaitForSingleObject returns, so the
  // GetOverlappedResult call that follows can wait on it again without blocking.
  UniqueHandle event(::CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
  if (!event) return win32::WinCallError("CreateEvent", ::GetLastError());
  return event;
}

// ---------------------------------------------------------------------------------------------

class PipeConn final : public Conn {
 public:
  PipeConn(UniqueHFile h, std::string addr) : handle_(std::move(h)), addr_(std::move(addr)) {}
  ~PipeConn() override { Close().IgnoreError(); }

  Result<std::size_t> Read(std::span<char> buffer) override {
    auto r = Io(kRead, [&](OVERLAPPED* o, DWORD* n) {
      return ::ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), n, o);
    });
    // The peer closing its end is the normal end of the stream, reported as 0 bytes. Finish lets
    // this code through even during Close so that it can be recognised here.
    if (!r.ok() && r.error().code() == OsCode::Win32(ERROR_BROKEN_PIPE)) return std::size_t{0};
    return r;
  }

  Error Write(std::string_view data) override {
    // Each piece is a separate Io call and so reads the write deadline afresh. If 10 bytes remain
    // and 4 are reported written, the next round starts at the fifth. Empty data succeeds without
    // touching the pipe, and an error does not tell how many bytes earlier pieces delivered.
    while (!data.empty()) {
      auto r = Io(kWrite, [&](OVERLAPPED* o, DWORD* n) {
        const std::size_t size = std::min(data.size(), win32::kMaxWriteChunk);  // in pieces: see api.h
        return ::WriteFile(handle_.get(), data.data(), static_cast<DWORD>(size), n, o);
      });
      HV_RETURN_IF_ERROR(r);
      data.remove_prefix(std::min<std::size_t>(*r, data.size()));
    }
    return Error();
  }

  // Pending operations are cancelled and finished before the handle is released, so no
  // operation is left with an OVERLAPPED the system may still write to or a reused handle.
  Error Close() override {
    std::unique_lock lock(mu_);
    // A second Close returns success at once, even if the first is still waiting for operations to
    // finish.
    if (closing_) return Error();
    closing_ = true;
    if (win32::HasCancelIoEx()) {
      // The null OVERLAPPED selects all pending operations on the handle, whichever thread started
      // them. The wait below gives up mu_, which those operations need to count themselves out.
      win32::CancelIoEx(handle_.get(), nullptr);
      idle_.wait(lock, [this] { return in_flight_ == 0; });
    }
    // Without CancelIoEx, closing the handle is what ends pending operations.
    const bool ok = ::CloseHandle(handle_.release());
    return ok ? Error() : win32::WinCallError("CloseHandle", ::GetLastError());
  }

  PipeAddr LocalAddr() const override { return PipeAddr{addr_}; }
  PipeAddr RemoteAddr() const override { return PipeAddr{addr_}; }
  // Applies to operations that start later: Io copies its deadline at the start, so one already
  // waiting keeps the old limit.
  Error SetDeadline(Deadline t) override {
    std::lock_guard lock(mu_);
    deadlines_[kRead] = deadlines_[kWrite] = t;
    return Error();
  }
  Error SetReadDeadline(Deadline t) override {
    std::lock_guard lock(mu_);
    deadlines_[kRead] = t;
    return Error();
  }
  Error SetWriteDeadline(Deadline t) override {
    std::lock_guard lock(mu_);
    deadlines_[kWrite] = t;
    return Error();
  }

 private:
  enum Direction { kRead = 0, kWrite = 1 };

  // One operation with its own event. A deadline in the future limits the wait (then the I/O is
  // cancelled and "Pipe IO timed out waiting for '<addr>'" returned); a deadline in the past
  // means no limit.
  template <class Start>
  Result<std::size_t> Io(Direction d, const Start& start) {
    HANDLE h = nullptr;
    Deadline deadline;
    {
      // The closing check and the count share one lock: either this call sees closing_ and stops,
      // or Close finds it in in_flight_.
      std::lock_guard lock(mu_);
      if (closing_) return ErrFileClosed();
      ++in_flight_;
      h = handle_.get();
      deadline = deadlines_[d];
    }
    // Counts the operation out on every return path. It is declared before the event and the
    // OVERLAPPED, so it is destroyed after them and Close is not woken while they still exist.
    struct Guard {
      PipeConn& c;
      ~Guard() {
        std::lock_guard lock(c.mu_);
        if (--c.in_flight_ == 0) c.idle_.notify_all();
      }
    } guard{*this};

    auto event = MakeEvent(false);
    HV_RETURN_IF_ERROR(event);
    OVERLAPPED o{};
    o.hEvent = event->get();
    DWORD n = 0;
    if (start(&o, &n)) return std::size_t{n};
    DWORD err = ::GetLastError();
    // Any other code means the operation never became pending, so there is nothing to wait for or
    // cancel.
    if (err != ERROR_IO_PENDING && err != ERROR_IO_INCOMPLETE) return Finish(err, 0);

    DWORD wait_ms = INFINITE;
    const auto now = Clock::now();
    if (deadline != kNoDeadline && deadline > now) {
      // Rounded up so that the wait does not end before the deadline: 250.4 ms left gives 251, and
      // 0.4 ms gives 1 rather than 0.
      wait_ms = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    bool timed_out = false;
    if (::WaitForSingleObject(o.hEvent, wait_ms) == WAIT_TIMEOUT) {
      timed_out = true;
      CancelPending(h, &o).IgnoreError();  // the result below tells what happened
    }
    // Always collect the result: the record must not go away while the system may write it.
    if (!::GetOverlappedResult(h, &o, &n, TRUE)) {
      err = ::GetLastError();
      // An abort without a time-out here was caused elsewhere, for example by Close, and goes to
      // Finish instead.
      if (timed_out && err == ERROR_OPERATION_ABORTED) {
        return MakePipeError("Pipe IO timed out waiting for '" + addr_ + "'", true, OsCode::Win32(err));
      }
      return Finish(err, n);
    }
    return std::size_t{n};  // completed, even if the deadline passed meanwhile: keep the bytes
  }

  // Turns a system code into the caller's error. Once closing_ is set a failure is reported as a
  // closed file, since the code itself would only show how the operation was ended.
  Result<std::size_t> Finish(DWORD err, DWORD) {
    {
      std::lock_guard lock(mu_);
      if (closing_ && err != ERROR_BROKEN_PIPE) return ErrFileClosed();
    }
    return WinError(err);
  }

  UniqueHFile handle_;
  const std::string addr_;
  // Guards the members below and the release of handle_; it is not held while an operation waits.
  std::mutex mu_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  bool closing_ = false;
  Deadline deadlines_[2] = {kNoDeadline, kNoDeadline};
};

// ---------------------------------------------------------------------------------------------

class PipeListener final : public Listener {
 public:
  PipeListener(std::string addr, UniqueHFile first)
      : addr_(std::move(addr)), waddr_(win32::Widen(addr_)), handle_(std::move(first)) {}
  ~PipeListener() override { Close().IgnoreError(); }

  // One attempt to accept a client.
  Result<std::unique_ptr<Conn>> AcceptPipe() {
    std::unique_lock lock(mu_);
    // After Close this error also ends the loop in Accept, which retries on ERROR_NO_DATA alone.
    if (addr_.empty() || closed_) return WinError(ERROR_INVALID_PARAMETER);
    UniqueHFile instance;
    if (handle_) {
      instance = std::move(handle_);
    } else {
      auto made = CreateInstance(waddr_, addr_, false);
      HV_RETURN_IF_ERROR(made);
      instance = std::move(made).value();
    }
    auto event = MakeEvent(true);
    HV_RETURN_IF_ERROR(event);
    OVERLAPPED o{};
    o.hEvent = event->get();
    DWORD err = ::ConnectNamedPipe(instance.get(), &o) ? 0 : ::GetLastError();
    if (err == ERROR_IO_PENDING || err == ERROR_IO_INCOMPLETE) {
      // Lets Close cancel this wait. Both values refer to locals of this call, so they are cleared
      // under mu_ before it returns.
      accept_handle_ = instance.get();
      accept_overlapped_ = &o;
      ++accepting_;
      lock.unlock();
      ::WaitForSingleObject(o.hEvent, INFINITE);
      DWORD n = 0;
      err = ::GetOverlappedResult(instance.get(), &o, &n, TRUE) ? 0 : ::GetLastError();
      if (err != 0 && err != ERROR_PIPE_CONNECTED) {
        // Release the instance before Close may return, so the name is free again by then.
        instance.reset();
        event->reset();
      }
      lock.lock();
      accept_handle_ = nullptr;
      accept_overlapped_ = nullptr;
      --accepting_;
      idle_.notify_all();
      if (err == ERROR_OPERATION_ABORTED) return MakePipeError(std::string(kFallbackPipeClosedText), false, OsCode::Win32(err));
    }
    // ERROR_PIPE_CONNECTED means the client arrived between the creation of the instance and
    // ConnectNamedPipe, so the connection is already usable.
    if (err != 0 && err != ERROR_PIPE_CONNECTED) return WinError(err);
    return std::unique_ptr<Conn>(std::make_unique<PipeConn>(std::move(instance), addr_));
  }

  // Clients that left before being accepted (ERROR_NO_DATA) are skipped.
  Result<std::unique_ptr<Conn>> Accept() override {
    // A failed attempt destroys its instance on return, so the next round creates a new one.
    for (;;) {
      auto conn = AcceptPipe();
      if (conn.ok() || conn.error().code() != OsCode::Win32(ERROR_NO_DATA)) return conn;
    }
  }

  // The waiting Accept, if any, is cancelled; it releases its own instance and event when it
  // wakes (closing them here, under its feet, could hand their numbers to someone else).
  Error Close() override {
    std::unique_lock lock(mu_);
    if (closed_) return Error();
    closed_ = true;
    Error first_err;
    // Still set only if no accept has taken the first instance.
    if (handle_) {
      if (!::DisconnectNamedPipe(handle_.get())) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_PIPE_NOT_CONNECTED) first_err = win32::WinCallError("DisconnectNamedPipe", code);
      }
      handle_.reset();
    }
    if (accept_overlapped_ != nullptr) {
      Error err = CancelPending(accept_handle_, accept_overlapped_);
      // The first error is kept, but the remaining steps run regardless.
      if (first_err.ok()) first_err = err;
    }
    // Waiting releases mu_, which a waking accept must take to count itself out. Since closed_ is
    // already set, no new accept can begin.
    idle_.wait(lock, [this] { return accepting_ == 0; });
    return first_err;
  }

  PipeAddr Addr() const override { return PipeAddr{addr_}; }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  // Must stay declared before waddr_, which is initialised from it.
  const std::string addr_;
  const std::wstring waddr_;
  UniqueHFile handle_;  // the first instance until the first accept takes it
  bool closed_ = false;
  HANDLE accept_handle_ = nullptr;
  OVERLAPPED* accept_overlapped_ = nullptr;
  int accepting_ = 0;
};

Result<std::unique_ptr<Conn>> Dial(const std::wstring& wpath, const std::string& path, DWORD ms) {
  // Waits up to ms for a free instance, but fails at once with ERROR_FILE_NOT_FOUND if the name
  // has none. Another client may take the instance before CreateFileW below; that gives
  // ERROR_PIPE_BUSY, which DialTimeout retries.
  if (!::WaitNamedPipeW(wpath.c_str(), ms)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_BAD_PATHNAME) return InvalidAddress(path, err);
    return WinError(err);
  }
  UniqueHFile h(::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!h) return WinError(::GetLastError());
  return std::unique_ptr<Conn>(std::make_unique<PipeConn>(std::move(h), path));
}

class Server final : public PipeServer {
 public:
  Result<std::unique_ptr<Listener>> CreatePipe(std::string_view path, const PipeConfig&) override {
    return Listen(path);
  }
};

class Client final : public PipeClient {
 public:
  Result<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                         std::optional<std::chrono::milliseconds> timeout) override {
    return DialTimeout(path, timeout);
  }
};

}  // namespace

Result<std::unique_ptr<Listener>> Listen(std::string_view path_view) {
  const std::string path(path_view);
  auto first = CreateInstance(win32::Widen(path), path, true);
  HV_RETURN_IF_ERROR(first);
  // The listener owns the first instance from here on, so the name exists before the first Accept.
  return std::unique_ptr<Listener>(std::make_unique<PipeListener>(path, std::move(first).value()));
}

Result<std::unique_ptr<Conn>> DialTimeout(std::string_view path_view, std::optional<std::chrono::milliseconds> timeout) {
  const std::string path(path_view);
  const std::wstring wpath = win32::Widen(path);
  // Fixed once, so all attempts share one time budget.
  const std::optional<Deadline> deadline =
      timeout ? std::optional<Deadline>(Clock::now() + *timeout) : std::nullopt;
  for (;;) {
    const auto now = Clock::now();
    if (deadline && now >= *deadline) break;
    DWORD ms = NMPWAIT_WAIT_FOREVER;
    std::chrono::milliseconds left{};
    if (deadline) {
      // The check above leaves some time over, so rounding up gives at least 1. A 0 would make
      // WaitNamedPipeW use the pipe's default wait instead.
      left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      ms = static_cast<DWORD>(left.count());
    }
    auto conn = Dial(wpath, path, ms);
    if (conn.ok()) return conn;
    const OsCode code = conn.error().code();
    if (code == OsCode::Win32(ERROR_SEM_TIMEOUT)) break;
    if (code != OsCode::Win32(ERROR_FILE_NOT_FOUND) && code != OsCode::Win32(ERROR_PIPE_BUSY)) return conn;
    auto pause = kDialRetry;
    // The last pause stops 1 ms short of the deadline to leave room for another attempt. With a
    // 250 ms time-out and a missing pipe, the rounds start near 0, 100 and 200 ms; the third has
    // 50 ms left, sleeps 49, and a further try follows near 249.
    if (deadline && left < kDialRetry) pause = left - std::chrono::milliseconds(1);
    if (pause > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(pause);
  }
  return MakePipeError("Timed out waiting for pipe '" + path + "' to come available", true);
}

std::shared_ptr<PipeServer> NewPipeServer() { return std::make_shared<Server>(); }
std::shared_ptr<PipeClient> NewPipeClient() { return std::make_shared<Client>(); }

}  // namespace hv::namedpipes::fallback
