/*
 * Answers connections on a Unix stream socket with one fixed reply, whatever the request says.
 * StartBarePipeServer binds and listens before it hands the socket to a SocketServer, so a client
 * can connect as soon as it returns. One thread then serves the connections in turn, and Stop ends
 * that thread through an atomic flag before it closes the socket.
 */
#include "bench/support/bare_pipe_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/namedpipes/posix/pipes.h"

namespace hv::bench {
namespace {

class SocketServer final : public BarePipeServer {
 public:
  SocketServer(int listener, std::string path, std::string answer)
      : listener_(listener), path_(std::move(path)), answer_(std::move(answer)), loop_([this] { Serve(); }) {}
  ~SocketServer() override { Stop(); }

  void Stop() override {
    if (!loop_.joinable()) return;
    // Set before the shutdown, so that the loop finds the flag when its accept returns with an
    // error.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
    loop_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }

 private:
  void Serve() {
    while (!stop_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buf[4096];
      // An end of stream or a read error ends this loop too, and the answer is still sent.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      (void)!::write(fd, answer_.data(), answer_.size());
      ::close(fd);
    }
  }

  int listener_;
  std::string path_;
  std::string answer_;
  std::atomic<bool> stop_{false};
  // Declared last because the thread starts in the constructor and uses the members above.
  std::thread loop_;
};

}  // namespace

Result<std::unique_ptr<BarePipeServer>> StartBarePipeServer(const std::string& pipe, std::string answer) {
  const std::string path = namedpipes::posix::SocketPath(pipe);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return Error("socket: " + std::string(std::strerror(errno)), OsCode::Errno(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener, 16) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(listener);
    return Error("bind/listen " + path + ": " + std::strerror(err), OsCode::Errno(err));
  }
  return std::unique_ptr<BarePipeServer>(std::make_unique<SocketServer>(listener, path, std::move(answer)));
}

}  // namespace hv::bench
