#include "tests/lib/namedpipes/backends.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "lib/namedpipes/posix/pipes.h"

namespace hv::namedpipes::testing {
namespace {

// Server with an accept queue of one (Linux lets backlog 0 hold one waiting client), so that
// "the server is busy" can be produced with a single extra client.
class SmallQueueServer final : public PipeServer {
 public:
  Result<std::unique_ptr<Listener>> CreatePipe(std::string_view path, const PipeConfig& config) override {
    return posix::Listen(path, config, 0);
  }
};

}  // namespace

std::vector<Backend> Backends() {
  Backend b;
  b.name = "posix";
  b.server = std::make_shared<SmallQueueServer>();
  b.client = GetPipeClient();
  b.queued_clients_before_busy = 1;
  b.listener_closed_text = "use of closed network connection";
  b.accept_after_close_text = "use of closed network connection";
  b.read_closed_text = "file has already been closed";
  b.dial_timeout_text = [](const std::string&) { return std::string("i/o timeout"); };
  b.read_timeout_text = [](const std::string&) { return std::string("i/o timeout"); };
  return {b};
}

std::string UniquePipeName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return R"(\\.\pipe\hvtest-)" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::int64_t FreshHandleValue() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

}  // namespace hv::namedpipes::testing
