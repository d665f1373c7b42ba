#include "lib/namedpipes/posix/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/namedpipes/platform.h"
#include "lib/util/posix/unique_fd.h"

namespace hv::namedpipes {
namespace posix {
namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

// A file descriptor owned by exactly one object.
using hv::posix::UniqueFd;

Error ErrnoError(int code) {
  return Error(std::error_code(code, std::generic_category()).message(), OsCode::Errno(code));
}

using hv::posix::CallError;

// The wake-up descriptor of the calling thread: an eventfd that a deadline change or Close
// makes readable while the thread waits in poll() on a connection. Made at the thread's first
// wait and kept until the thread ends, so that waiting costs no descriptor per connection. A
// wake that comes after the wait ended leaves it readable: the next wait returns once at
// once, finds nothing changed and waits again.
Result<int> ThreadWake() {
  thread_local UniqueFd wake;
  if (!wake) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return CallError("eventfd", errno);
    wake = UniqueFd(fd);
  }
  return wake.get();
}

void Wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);  // a full counter = already woken
}

void Unwake(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

// Milliseconds for poll() until the deadline: -1 = none, 0 = passed.
int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Passed(Deadline deadline) { return deadline != kNoDeadline && Clock::now() >= deadline; }

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return Error("the pipe name is empty", OsCode::Errno(EINVAL));
  if (path.size() >= sizeof(addr.sun_path)) return ErrnoError(ENAMETOOLONG);
  path.copy(addr.sun_path, path.size());
  return addr;
}

// ----------------------------------------------------------------------------------------------

class SocketConn final : public Conn {
 public:
  SocketConn(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  ~SocketConn() override { Close().IgnoreError(); }

  Result<std::size_t> Read(std::span<char> buffer) override {
    auto op = Begin();
    HV_RETURN_IF_ERROR(op);
    OpGuard guard(*this);
    if (Passed(DeadlineOf(kRead))) return ErrTimeout();
    if (buffer.empty()) return std::size_t{0};
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      const int code = errno;
      if (Closing()) return ErrFileClosed();
      if (n >= 0) return static_cast<std::size_t>(n);
      if (code == EINTR) continue;
      if (code == ECONNRESET) return std::size_t{0};  // the peer went away: end of stream
      if (code != EAGAIN && code != EWOULDBLOCK) return CallError("read", code);
      HV_RETURN_IF_ERROR(WaitReady(POLLIN, kRead));
    }
  }

  Error Write(std::string_view data) override {
    auto op = Begin();
    HV_RETURN_IF_ERROR(op);
    OpGuard guard(*this);
    if (Passed(DeadlineOf(kWrite))) return ErrTimeout();
    while (!data.empty()) {
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      const int code = errno;
      if (Closing()) return ErrFileClosed();
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (code == EINTR) continue;
      if (code != EAGAIN && code != EWOULDBLOCK) return CallError("write", code);
      HV_RETURN_IF_ERROR(WaitReady(POLLOUT, kWrite));
    }
    return Error();
  }

  // Marks the connection closing, wakes every waiting operation, waits until none is left and
  // only then releases the descriptor, so that no operation can touch a reused number.
  Error Close() override {
    std::unique_lock lock(mu_);
    if (closing_) return Error();
    closing_ = true;
    if (in_flight_ > 0) {
      // An operation may be inside a socket call or about to wait: the shutdown ends the one
      // and the wake-ups the other.
      ::shutdown(fd_.get(), SHUT_RDWR);
      for (const auto& waiting : waiting_) {
        for (int wake : waiting) Wake(wake);
      }
      idle_.wait(lock, [this] { return in_flight_ == 0; });
    }
    fd_.reset();
    return Error();
  }

  Error ShutdownWrite() override {
    std::lock_guard lock(mu_);
    if (closing_) return ErrFileClosed();
    if (::shutdown(fd_.get(), SHUT_WR) != 0) return CallError("shutdown", errno);
    return Error();
  }

  PipeAddr LocalAddr() const override { return PipeAddr{name_}; }
  PipeAddr RemoteAddr() const override { return PipeAddr{name_}; }

  Error SetDeadline(Deadline t) override {
    HV_RETURN_IF_ERROR(SetDirectionDeadline(kRead, t));
    return SetDirectionDeadline(kWrite, t);
  }
  Error SetReadDeadline(Deadline t) override { return SetDirectionDeadline(kRead, t); }
  Error SetWriteDeadline(Deadline t) override { return SetDirectionDeadline(kWrite, t); }

 private:
  enum Direction { kRead = 0, kWrite = 1 };

  class OpGuard {
   public:
    explicit OpGuard(SocketConn& conn) : conn_(conn) {}
    OpGuard(const OpGuard&) = delete;
    OpGuard& operator=(const OpGuard&) = delete;
    ~OpGuard() {
      std::lock_guard lock(conn_.mu_);
      if (--conn_.in_flight_ == 0) conn_.idle_.notify_all();
    }

   private:
    SocketConn& conn_;
  };

  Result<bool> Begin() {
    std::lock_guard lock(mu_);
    if (closing_) return ErrFileClosed();
    ++in_flight_;
    return true;
  }

  bool Closing() {
    std::lock_guard lock(mu_);
    return closing_;
  }

  Deadline DeadlineOf(Direction d) {
    std::lock_guard lock(mu_);
    return deadlines_[d];
  }

  Error SetDirectionDeadline(Direction d, Deadline t) {
    std::lock_guard lock(mu_);
    if (closing_) return ErrFileClosed();
    deadlines_[d] = t;
    // An operation waiting in this direction must see the new deadline; with none waiting,
    // the next one reads it before it waits.
    for (int wake : waiting_[d]) Wake(wake);
    return Error();
  }

  // Waits until the socket is ready for `events`, the direction's deadline passes ("i/o
  // timeout") or the connection is closed ("file has already been closed").
  Error WaitReady(short events, Direction d) {
    for (;;) {
      int timeout = 0;
      int wake = -1;
      {
        std::lock_guard lock(mu_);
        if (closing_) return ErrFileClosed();
        timeout = PollTimeout(deadlines_[d]);
        if (timeout == 0) return ErrTimeout();
        auto own = ThreadWake();
        HV_RETURN_IF_ERROR(own);
        wake = *own;
        waiting_[d].push_back(wake);
      }
      pollfd fds[2] = {{fd_.get(), events, 0}, {wake, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      const int code = errno;
      {
        std::lock_guard lock(mu_);
        auto& waiting = waiting_[d];
        waiting.erase(std::find(waiting.begin(), waiting.end(), wake));
      }
      if (n < 0) {
        if (code == EINTR) continue;
        return CallError("poll", code);
      }
      if (fds[1].revents & POLLIN) Unwake(wake);
      if (fds[0].revents != 0) return Error();  // ready, or an error the next call reports
    }
  }

  UniqueFd fd_;
  const std::string name_;
  std::mutex mu_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  bool closing_ = false;
  Deadline deadlines_[2] = {kNoDeadline, kNoDeadline};
  // The wake-up descriptors of the threads waiting in poll(), per direction.
  std::vector<int> waiting_[2];
};

// ----------------------------------------------------------------------------------------------

class SocketListener final : public Listener {
 public:
  SocketListener(UniqueFd fd, std::string name, std::string path, struct stat own)
      : fd_(std::move(fd)), name_(std::move(name)), path_(std::move(path)), own_(own) {}
  ~SocketListener() override { Close().IgnoreError(); }

  Result<std::unique_ptr<Conn>> Accept() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return ErrPipeListenerClosed();
      ++in_flight_;
    }
    struct Guard {
      SocketListener& l;
      ~Guard() {
        std::lock_guard lock(l.mu_);
        if (--l.in_flight_ == 0) l.idle_.notify_all();
      }
    } guard{*this};
    // The listening socket blocks: accept waits in the kernel, and Close ends that wait by
    // shutting the socket down (an accept after the shutdown fails at once).
    for (;;) {
      const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) {
        const int code = errno;
        if (Closed()) return ErrPipeListenerClosed();
        if (code == EINTR || code == ECONNABORTED) continue;
        return CallError("accept", code);
      }
      return std::unique_ptr<Conn>(std::make_unique<SocketConn>(UniqueFd(client), name_));
    }
  }

  Error Close() override {
    std::unique_lock lock(mu_);
    if (closed_) return Error();
    closed_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);  // ends every waiting accept, and any later one at once
    idle_.wait(lock, [this] { return in_flight_ == 0; });
    // Remove the socket file only if it is still the one this listener made.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == own_.st_dev && now.st_ino == own_.st_ino) {
      ::unlink(path_.c_str());
    }
    fd_.reset();
    return Error();
  }

  PipeAddr Addr() const override { return PipeAddr{name_}; }

 private:
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  UniqueFd fd_;
  const std::string name_;
  const std::string path_;
  const struct stat own_;
  std::mutex mu_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  bool closed_ = false;
};

// Removes `path` when it is a socket that nobody serves any more. A live server or a file that
// is not a socket is left alone (the bind that follows then fails with "address in use").
void RemoveStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) return;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
      errno == ECONNREFUSED) {
    ::unlink(path.c_str());
  }
}

class PosixServer final : public PipeServer {
 public:
  Result<std::unique_ptr<Listener>> CreatePipe(std::string_view path, const PipeConfig& config) override {
    return Listen(path, config);
  }
};

class PosixClient final : public PipeClient {
 public:
  Result<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                         std::optional<std::chrono::milliseconds> timeout) override {
    return Dial(path, timeout);
  }
};

}  // namespace

std::string SocketPath(std::string_view name) {
  if (name.size() >= kPipePrefix.size() && name.substr(0, kPipePrefix.size()) == kPipePrefix) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime_dir != nullptr && *runtime_dir != '\0' ? runtime_dir : "/tmp";
    if (dir.back() != '/') dir.push_back('/');
    return dir + std::string(name.substr(kPipePrefix.size()));
  }
  return std::string(name);
}

Result<std::unique_ptr<Listener>> Listen(std::string_view name, const PipeConfig& /*config*/, int backlog) {
  const std::string pipe_name(name);
  const std::string path = SocketPath(name);
  auto addr = Address(path);
  if (!addr.ok()) return MakePathError("open", pipe_name, addr.error());
  RemoveStaleSocket(path, *addr);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return MakePathError("open", pipe_name, CallError("socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return MakePathError("open", pipe_name, CallError("bind", errno));
  }
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    const int code = errno;
    return MakePathError("open", pipe_name, CallError("stat", code));
  }
  // From here on the socket file is ours: remove it on every failure.
  auto fail = [&](Error err) -> Result<std::unique_ptr<Listener>> {
    ::unlink(path.c_str());
    return MakePathError("open", pipe_name, std::move(err));
  };
  if (::listen(fd.get(), backlog) != 0) return fail(CallError("listen", errno));
  return std::unique_ptr<Listener>(std::make_unique<SocketListener>(std::move(fd), pipe_name, path, own));
}

Result<std::unique_ptr<Conn>> Dial(std::string_view name, std::optional<std::chrono::milliseconds> timeout) {
  const std::string pipe_name(name);
  const std::string path = SocketPath(name);
  auto addr = Address(path);
  if (!addr.ok()) return MakePathError("open", pipe_name, addr.error());
  const Deadline deadline = Clock::now() + (timeout ? *timeout : kDefaultBusyWait);

  for (;;) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return MakePathError("open", pipe_name, CallError("socket", errno));
    // A blocking connect to a Unix socket whose accept queue is full waits for room up to the
    // send time-out, then fails with EAGAIN.
    auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
      return MakePathError("open", pipe_name, CallError("setsockopt", errno));
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      const int code = errno;
      if (code == EINTR) continue;  // start over with a fresh socket
      if (code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS) return ErrTimeout();
      return MakePathError("open", pipe_name, ErrnoError(code));
    }
    const timeval none{};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return MakePathError("open", pipe_name, CallError("fcntl", errno));
    }
    return std::unique_ptr<Conn>(std::make_unique<SocketConn>(std::move(fd), pipe_name));
  }
}

}  // namespace posix

namespace detail {
Implementation ChooseImplementation() {
  return Implementation{"posix", std::make_shared<posix::PosixServer>(), std::make_shared<posix::PosixClient>()};
}
}  // namespace detail

}  // namespace hv::namedpipes
