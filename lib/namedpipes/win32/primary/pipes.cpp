#include "lib/namedpipes/win32/primary/pipes.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "lib/namedpipes/win32/api.h"

namespace hv::namedpipes::primary {
namespace {

using win32::UniqueHandle;
using win32::UniqueHFile;
using win32::UniqueHLocal;
using win32::WinError;

constexpr DWORD kPipeRejectRemoteClients = 0x00000008;  // PIPE_REJECT_REMOTE_CLIENTS
// How many clients may take a new keeper instance before the listener can tie it up, one
// after another, before creating the pipe fails: more means something dials in a loop.
constexpr std::size_t kMaxEarlyClients = 8;
constexpr DWORD kSkipPortAndEvent = 0x3;  // FILE_SKIP_COMPLETION_PORT_ON_SUCCESS | FILE_SKIP_SET_EVENT_ON_HANDLE

// ---------------------------------------------------------------------------------------------
// I/O engine

// What a file's operations and its deadlines synchronise on. Operations keep it alive through
// their record, so the completion thread can deliver after the waiter has stopped looking.
struct FileSync {
  std::mutex mu;
  std::condition_variable cv;
  Deadline deadlines[2] = {kNoDeadline, kNoDeadline};
};

enum Direction { kRead = 0, kWrite = 1, kNone = 2 };

// One overlapped operation. The record starts with the OVERLAPPED the system writes to; it stays
// at its address until its completion has been delivered (the starter waits for that on every
// path).
struct IoOperation : OVERLAPPED {
  explicit IoOperation(std::shared_ptr<FileSync> s) : OVERLAPPED{}, sync(std::move(s)) {}
  std::shared_ptr<FileSync> sync;
  bool done = false;  // guarded by sync->mu
  DWORD bytes = 0;
  DWORD err = 0;
};

struct IoResult {
  DWORD bytes = 0;
  DWORD code = 0;    // the system's code, when err came from the system
  Error err;
};

// The completion port and the thread that delivers its completions. Every file and listener
// holds the engine; when the last one lets go, the thread is told to leave, joined, and the
// port closed. A later user starts a new engine.
class IoEngine {
 public:
  static Result<std::shared_ptr<IoEngine>> Acquire() {
    static std::mutex mu;
    static std::weak_ptr<IoEngine> current;
    std::lock_guard lock(mu);
    if (auto engine = current.lock()) return engine;
    UniqueHandle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0xFFFFFFFF));
    if (!port) return win32::WinCallError("CreateIoCompletionPort", ::GetLastError());
    auto engine = std::shared_ptr<IoEngine>(new IoEngine(std::move(port)));
    current = engine;
    return engine;
  }

  IoEngine(const IoEngine&) = delete;
  IoEngine& operator=(const IoEngine&) = delete;
  // Runs when no file holds the engine any more, so no operation is in flight: the packet
  // without an OVERLAPPED is the last one the thread takes.
  ~IoEngine() {
    if (::PostQueuedCompletionStatus(port_.get(), 0, 0, nullptr) && thread_.joinable()) {
      thread_.join();
    } else if (thread_.joinable()) {
      thread_.detach();  // cannot reach the thread: leave the port to it
      (void)port_.release();
    }
  }

  HANDLE port() const { return port_.get(); }

 private:
  explicit IoEngine(UniqueHandle port) : port_(std::move(port)), thread_([p = port_.get()] { Deliver(p); }) {}

  static void Deliver(HANDLE port) {
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = ::GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE);
      const DWORD err = ok ? 0 : ::GetLastError();
      // No OVERLAPPED: the engine is shutting down, or the port itself failed and nothing can
      // be delivered any more.
      if (overlapped == nullptr) return;
      auto* op = static_cast<IoOperation*>(overlapped);
      const std::shared_ptr<FileSync> sync = op->sync;  // own it: op may vanish once done is seen
      std::lock_guard lock(sync->mu);
      op->bytes = bytes;
      op->err = err;
      op->done = true;
      sync->cv.notify_all();
    }
  }

  UniqueHandle port_;
  std::thread thread_;
};

class Win32File {
 public:
  Win32File(std::shared_ptr<IoEngine> engine, UniqueHFile handle)
      : engine_(std::move(engine)), handle_(std::move(handle)), sync_(std::make_shared<FileSync>()) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() { Close(); }

  HANDLE handle() const { return handle_.get(); }

  // Fails when closing, else counts one more operation in flight.
  Error Begin() {
    std::lock_guard lock(wg_mu_);
    if (closing_) return ErrFileClosed();
    ++in_flight_;
    return Error();
  }
  void End() {
    std::lock_guard lock(wg_mu_);
    if (--in_flight_ == 0) wg_cv_.notify_all();
  }
  bool Closing() {
    std::lock_guard lock(wg_mu_);
    return closing_;
  }

  bool DeadlinePassed(Direction d) {
    std::lock_guard lock(sync_->mu);
    const Deadline t = sync_->deadlines[d];
    return t != kNoDeadline && Clock::now() >= t;
  }

  // Starts one operation with `start` and waits for its result, the direction's deadline or
  // the file being closed. The operation record is always drained before returning.
  IoResult Run(Direction d, const std::function<BOOL(OVERLAPPED*, DWORD*)>& start) {
    IoOperation op(sync_);
    DWORD bytes = 0;
    const BOOL ok = start(&op, &bytes);
    const DWORD start_err = ok ? 0 : ::GetLastError();
    // Completed at once: no completion packet follows (completion notification mode).
    // ERROR_MORE_DATA is a warning status: its packet is still queued, so wait for it.
    if (start_err != ERROR_IO_PENDING && start_err != ERROR_MORE_DATA) {
      return IoResult{bytes, start_err, start_err ? WinError(start_err) : Error()};
    }
    if (Closing()) win32::CancelIoEx(handle_.get(), &op);

    std::unique_lock lock(sync_->mu);
    for (;;) {
      if (op.done) break;
      const Deadline t = d == kNone ? kNoDeadline : sync_->deadlines[d];
      if (t != kNoDeadline && Clock::now() >= t) {
        // Time-out first: cancel, then wait for the result the system still delivers.
        lock.unlock();
        win32::CancelIoEx(handle_.get(), &op);
        lock.lock();
        sync_->cv.wait(lock, [&] { return op.done; });
        if (op.err == ERROR_OPERATION_ABORTED) return IoResult{op.bytes, op.err, ErrTimeout()};
        break;
      }
      if (t == kNoDeadline) {
        sync_->cv.wait(lock);
      } else {
        sync_->cv.wait_until(lock, t);
      }
    }
    const DWORD bytes_done = op.bytes;
    const DWORD err = op.err;
    lock.unlock();
    if (err == ERROR_OPERATION_ABORTED && Closing()) return IoResult{bytes_done, err, ErrFileClosed()};
    return IoResult{bytes_done, err, err ? WinError(err) : Error()};
  }

  // No new operation starts; pending ones are cancelled and drained before the
  // handle is released, so no OVERLAPPED is freed while the system may still write to it.
  void Close() {
    std::unique_lock lock(wg_mu_);
    if (closing_) return;
    closing_ = true;
    if (handle_) win32::CancelIoEx(handle_.get(), nullptr);
    wg_cv_.wait(lock, [this] { return in_flight_ == 0; });
    handle_.reset();
  }

  void SetDeadline(Direction d, Deadline t) {
    std::lock_guard lock(sync_->mu);
    sync_->deadlines[d] = t;
    sync_->cv.notify_all();  // waiting operations re-read their deadline
  }

 private:
  std::shared_ptr<IoEngine> engine_;  // outlives the handle: released last
  UniqueHFile handle_;
  std::shared_ptr<FileSync> sync_;
  std::mutex wg_mu_;
  std::condition_variable wg_cv_;
  int in_flight_ = 0;
  bool closing_ = false;
};

class InFlight {
 public:
  explicit InFlight(Win32File& f) : f_(f) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { f_.End(); }

 private:
  Win32File& f_;
};

// Associates the handle with the engine's port. On failure the handle is closed.
Result<std::unique_ptr<Win32File>> MakeWin32File(UniqueHFile handle) {
  auto engine = IoEngine::Acquire();
  HV_RETURN_IF_ERROR(engine);
  if (::CreateIoCompletionPort(handle.get(), (*engine)->port(), 0, 0xFFFFFFFF) == nullptr) {
    return win32::WinCallError("CreateIoCompletionPort", ::GetLastError());
  }
  if (!::SetFileCompletionNotificationModes(handle.get(), kSkipPortAndEvent)) {
    return win32::WinCallError("SetFileCompletionNotificationModes", ::GetLastError());
  }
  return std::make_unique<Win32File>(std::move(engine).value(), std::move(handle));
}

// ERROR_PIPE_CONNECTED (a client came between creation and connect) is success.
Error ConnectPipe(Win32File& f) {
  HV_RETURN_IF_ERROR(f.Begin());
  InFlight guard(f);
  IoResult r = f.Run(kNone, [&](OVERLAPPED* o, DWORD*) { return ::ConnectNamedPipe(f.handle(), o); });
  if (r.code == ERROR_PIPE_CONNECTED) return Error();
  return r.err;
}

// ---------------------------------------------------------------------------------------------
// Connections

// The operations shared by byte and message connections; Base is Conn or MessageConn.
template <class Base>
class Win32PipeT : public Base {
 public:
  Win32PipeT(std::unique_ptr<Win32File> f, std::string path, bool message)
      : f_(std::move(f)), path_(std::move(path)), message_(message) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    HV_RETURN_IF_ERROR(f_->Begin());
    InFlight guard(*f_);
    if (f_->DeadlinePassed(kRead)) return ErrTimeout();
    IoResult r = f_->Run(kRead, [&](OVERLAPPED* o, DWORD* n) {
      return ::ReadFile(f_->handle(), buffer.data(), static_cast<DWORD>(buffer.size()), n, o);
    });
    if (r.code == ERROR_BROKEN_PIPE) return std::size_t{0};
    if (r.code == ERROR_MORE_DATA && message_) return std::size_t{r.bytes};  // rest follows
    HV_RETURN_IF_ERROR(r.err);
    return std::size_t{r.bytes};  // 0 bytes for a non-empty buffer: end of stream
  }

  Error Write(std::string_view data) override {
    HV_RETURN_IF_ERROR(f_->Begin());
    InFlight guard(*f_);
    if (f_->DeadlinePassed(kWrite)) return ErrTimeout();
    while (true) {
      // A message is one write; bytes go in pieces of at most kMaxWriteChunk.
      const std::size_t size = message_ ? data.size() : std::min(data.size(), win32::kMaxWriteChunk);
      IoResult r = f_->Run(kWrite, [&](OVERLAPPED* o, DWORD* n) {
        return ::WriteFile(f_->handle(), data.data(), static_cast<DWORD>(size), n, o);
      });
      HV_RETURN_IF_ERROR(r.err);
      if (r.bytes >= data.size()) return Error();
      data.remove_prefix(r.bytes);
    }
  }

  Error Close() override {
    f_->Close();
    return Error();
  }
  PipeAddr LocalAddr() const override { return PipeAddr{path_}; }
  PipeAddr RemoteAddr() const override { return PipeAddr{path_}; }
  Error SetDeadline(Deadline t) override {
    f_->SetDeadline(kRead, t);
    f_->SetDeadline(kWrite, t);
    return Error();
  }
  Error SetReadDeadline(Deadline t) override {
    f_->SetDeadline(kRead, t);
    return Error();
  }
  Error SetWriteDeadline(Deadline t) override {
    f_->SetDeadline(kWrite, t);
    return Error();
  }

 protected:
  std::unique_ptr<Win32File> f_;
  const std::string path_;
  const bool message_;
};

using Win32Pipe = Win32PipeT<Conn>;

class Win32MessageBytePipe final : public Win32PipeT<MessageConn> {
 public:
  using Base = Win32PipeT<MessageConn>;
  Win32MessageBytePipe(std::unique_ptr<Win32File> f, std::string path) : Base(std::move(f), std::move(path), true) {}

  Result<std::size_t> Read(std::span<char> buffer) override {
    {
      std::lock_guard lock(mu_);
      if (read_eof_) return std::size_t{0};
    }
    auto n = Base::Read(buffer);
    if (n.ok() && *n == 0 && !buffer.empty()) {
      std::lock_guard lock(mu_);
      read_eof_ = true;
    }
    return n;
  }

  // A zero-length message would mean end of stream to the peer: sending nothing is success.
  Error Write(std::string_view data) override {
    {
      std::lock_guard lock(mu_);
      if (write_closed_) return ErrPipeWriteClosed();
    }
    if (data.empty()) return Error();
    return Base::Write(data);
  }

  Error CloseWrite() override {
    std::lock_guard lock(mu_);
    if (write_closed_) return ErrPipeWriteClosed();
    HV_RETURN_IF_ERROR(f_->Begin());
    InFlight guard(*f_);
    if (!::FlushFileBuffers(f_->handle())) return win32::WinCallError("FlushFileBuffers", ::GetLastError());
    IoResult r = f_->Run(kWrite, [&](OVERLAPPED* o, DWORD* n) { return ::WriteFile(f_->handle(), "", 0, n, o); });
    if (!r.err.ok()) return r.err;
    write_closed_ = true;
    return Error();
  }

 private:
  std::mutex mu_;
  bool write_closed_ = false;
  bool read_eof_ = false;
};

std::unique_ptr<Conn> WrapFile(std::unique_ptr<Win32File> f, std::string path, bool message) {
  if (message) return std::make_unique<Win32MessageBytePipe>(std::move(f), std::move(path));
  return std::make_unique<Win32Pipe>(std::move(f), std::move(path), false);
}

// ---------------------------------------------------------------------------------------------
// Server

Result<UniqueHFile> MakeServerPipeHandle(const std::wstring& wpath, const std::string& path,
                                          const std::vector<std::uint8_t>& descriptor, const PipeConfig& config,
                                          bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = FALSE;
  UniqueHLocal sd_copy;
  if (!descriptor.empty()) {
    sd_copy.reset(::LocalAlloc(LMEM_FIXED, descriptor.size()));
    if (sd_copy.get() == nullptr) return MakePathError("open", path, WinError(::GetLastError()));
    std::memcpy(sd_copy.get(), descriptor.data(), descriptor.size());
    sa.lpSecurityDescriptor = sd_copy.get();
  }
  const DWORD type = config.MessageMode ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE;
  auto create = [&](DWORD mode) {
    return UniqueHFile(::CreateNamedPipeW(wpath.c_str(), open_mode, mode, PIPE_UNLIMITED_INSTANCES,
                                          static_cast<DWORD>(config.OutputBufferSize),
                                          static_cast<DWORD>(config.InputBufferSize), 0, &sa));
  };
  UniqueHFile h = create(type | kPipeRejectRemoteClients);
  DWORD err = h ? 0 : ::GetLastError();
  if (err == ERROR_INVALID_PARAMETER) {  // systems that do not know PIPE_REJECT_REMOTE_CLIENTS
    h = create(type);
    err = h ? 0 : ::GetLastError();
  }
  if (!h) return MakePathError("open", path, WinError(err));
  return h;
}

class Win32PipeListener final : public Listener {
 public:
  Win32PipeListener(UniqueHFile keeper, std::deque<UniqueHFile> early_clients, std::string path,
                    std::vector<std::uint8_t> descriptor, PipeConfig config)
      : first_handle_(std::move(keeper)),
        early_clients_(std::move(early_clients)),
        path_(std::move(path)),
        wpath_(win32::Widen(path_)),
        security_descriptor_(std::move(descriptor)),
        config_(std::move(config)) {}
  ~Win32PipeListener() override { Close().IgnoreError(); }

  void Start() { task_ = std::thread([this] { ListenerRoutine(); }); }

  Result<std::unique_ptr<Conn>> Accept() override {
    auto request = std::make_shared<AcceptRequest>();
    auto answer = request->promise.get_future();
    {
      std::lock_guard lock(mu_);
      if (done_ || close_requested_) return ErrPipeListenerClosed();
      accepts_.push_back(request);
      cv_.notify_all();
    }
    auto result = answer.get();
    HV_RETURN_IF_ERROR(result);
    return WrapFile(std::move(result).value(), path_, config_.MessageMode);
  }

  Error Close() override {
    {
      std::unique_lock lock(mu_);
      close_requested_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return done_; });
    }
    std::lock_guard join_lock(join_mu_);
    if (task_.joinable()) task_.join();
    return Error();
  }

  PipeAddr Addr() const override { return PipeAddr{path_}; }

 private:
  struct AcceptRequest {
    std::promise<Result<std::unique_ptr<Win32File>>> promise;
  };

  Result<std::unique_ptr<Win32File>> MakeServerPipe() {
    auto h = MakeServerPipeHandle(wpath_, path_, security_descriptor_, config_, false);
    HV_RETURN_IF_ERROR(h);
    return MakeWin32File(std::move(h).value());
  }

  void ListenerRoutine() {
    for (;;) {
      std::shared_ptr<AcceptRequest> request;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return close_requested_ || !accepts_.empty(); });
        if (close_requested_) break;
        request = accepts_.front();
        accepts_.pop_front();
      }
      if (!early_clients_.empty()) {  // already connected: nothing to wait for
        auto early = MakeWin32File(std::move(early_clients_.front()));
        early_clients_.pop_front();
        request->promise.set_value(std::move(early));
        continue;
      }
      auto made = MakeServerPipe();
      if (!made.ok()) {
        request->promise.set_value(made.error());
        continue;
      }
      std::unique_ptr<Win32File> file = std::move(made).value();
      // Auxiliary task: the connect; this task waits for it or for a close request.
      bool connected = false;
      Error connect_err;
      std::thread aux([&] {
        Error err = ConnectPipe(*file);
        std::lock_guard lock(mu_);
        connect_err = std::move(err);
        connected = true;
        cv_.notify_all();
      });
      bool closing = false;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return connected || close_requested_; });
        closing = !connected;
      }
      if (closing) file->Close();  // cancels the pending connect
      aux.join();
      if (closing) {
        const bool closed_kind = connect_err.ok() || IsFileClosed(connect_err);
        request->promise.set_value(closed_kind ? ErrPipeListenerClosed() : connect_err);
        break;
      }
      if (!connect_err.ok()) {
        file->Close();
        request->promise.set_value(connect_err);
      } else {
        request->promise.set_value(std::move(file));
      }
    }
    first_handle_.reset();
    std::lock_guard lock(mu_);
    for (auto& waiting : accepts_) waiting->promise.set_value(ErrPipeListenerClosed());
    accepts_.clear();
    done_ = true;
    cv_.notify_all();
  }

  UniqueHFile first_handle_;                // the keeper instance, tied up by a client that let go
  std::deque<UniqueHFile> early_clients_;   // instances clients took before the keeper existed
  const std::string path_;
  const std::wstring wpath_;
  const std::vector<std::uint8_t> security_descriptor_;
  const PipeConfig config_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<AcceptRequest>> accepts_;
  bool close_requested_ = false;
  bool done_ = false;
  std::mutex join_mu_;
  std::thread task_;
};

class Server final : public PipeServer {
 public:
  Result<std::unique_ptr<Listener>> CreatePipe(std::string_view path, const PipeConfig& config) override {
    return ListenPipe(path, config);
  }
};

class Client final : public PipeClient {
 public:
  Result<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                         std::optional<std::chrono::milliseconds> timeout) override {
    return primary::DialPipe(path, timeout);
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> SddlToSecurityDescriptor(std::string_view sddl) {
  const std::string text(sddl);
  UniqueHLocal sd;
  const std::wstring wide = win32::Widen(sddl);
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                                reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.put()),
                                                                nullptr)) {
    const DWORD code = ::GetLastError();
    return Error(std::make_shared<SddlConversionError>(text, WinError(code)), OsCode::Win32(code));
  }
  const DWORD length = ::GetSecurityDescriptorLength(sd.get());
  if (length > 0xFFFF) {
    return Error(std::make_shared<SddlConversionError>(text, Error("security descriptor is larger than 65535 bytes")));
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sd.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

Result<std::unique_ptr<Listener>> ListenPipe(std::string_view path_view, const PipeConfig& config,
                                             const std::function<void()>& after_first_instance) {
  const std::string path(path_view);
  std::vector<std::uint8_t> descriptor;
  if (!config.SecurityDescriptor.empty()) {
    auto converted = SddlToSecurityDescriptor(config.SecurityDescriptor);
    HV_RETURN_IF_ERROR(converted);
    descriptor = std::move(converted).value();
  }
  const std::wstring wpath = win32::Widen(path);
  HV_ASSIGN_OR_RETURN(UniqueHFile keeper, MakeServerPipeHandle(wpath, path, descriptor, config, true));
  if (after_first_instance) after_first_instance();
  // Open the keeper instance once as a client and let go: it stays busy and is never accepted
  // on, so a client arriving while no Accept waits finds the pipe busy instead of missing.
  // An instance listens from the moment it exists, so a client may take it first: that client
  // is kept for the first Accept, and a new instance becomes the keeper.
  std::deque<UniqueHFile> early_clients;
  for (;;) {
    UniqueHFile busy(::CreateFileW(wpath.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (busy) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_PIPE_BUSY || early_clients.size() >= kMaxEarlyClients) {
      return MakePathError("open", path, WinError(err));
    }
    early_clients.push_back(std::move(keeper));
    HV_ASSIGN_OR_RETURN(keeper, MakeServerPipeHandle(wpath, path, descriptor, config, false));
  }
  auto listener = std::make_unique<Win32PipeListener>(std::move(keeper), std::move(early_clients), path,
                                                      std::move(descriptor), config);
  listener->Start();
  return std::unique_ptr<Listener>(std::move(listener));
}

Result<std::unique_ptr<Conn>> DialPipe(std::string_view path_view, std::optional<std::chrono::milliseconds> timeout) {
  const std::string path(path_view);
  const std::wstring wpath = win32::Widen(path);
  std::optional<Deadline> deadline;
  if (timeout) deadline = Clock::now() + *timeout;

  UniqueHFile h;
  for (;;) {
    h = UniqueHFile(::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (h) break;
    const DWORD err = ::GetLastError();
    if (err != ERROR_PIPE_BUSY) return MakePathError("open", path, WinError(err));
    DWORD wait_ms = 0;  // the system default wait
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = left <= 0 ? 1 : static_cast<DWORD>(left);
    }
    if (!::WaitNamedPipeW(wpath.c_str(), wait_ms)) {
      const DWORD wait_err = ::GetLastError();
      if (wait_err == ERROR_SEM_TIMEOUT) return ErrTimeout();
      return MakePathError("open", path, WinError(wait_err));
    }
  }
  DWORD flags = 0;
  if (!::GetNamedPipeInfo(h.get(), &flags, nullptr, nullptr, nullptr)) {
    return win32::WinCallError("GetNamedPipeInfo", ::GetLastError());
  }
  DWORD state = 0;
  if (!::GetNamedPipeHandleStateW(h.get(), &state, nullptr, nullptr, nullptr, nullptr, 0)) {
    return win32::WinCallError("GetNamedPipeHandleState", ::GetLastError());
  }
  if (state & PIPE_READMODE_MESSAGE) {
    return MakePathError("open", path, Error(std::make_shared<MessageReadModeError>()));
  }
  auto file = MakeWin32File(std::move(h));
  HV_RETURN_IF_ERROR(file);
  return WrapFile(std::move(file).value(), path, (flags & PIPE_TYPE_MESSAGE) != 0);
}

std::shared_ptr<PipeServer> NewPipeServer() { return std::make_shared<Server>(); }
std::shared_ptr<PipeClient> NewPipeClient() { return std::make_shared<Client>(); }

}  // namespace hv::namedpipes::primary
