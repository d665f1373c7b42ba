#include "bench/support/bare_pipe_server.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::bench {
namespace {

using win32::UniqueHFile;

// Blocking calls on one thread, byte mode, the system's default security and buffer sizes,
// like the plugin's input pipe. The next instance is created before a connection is served,
// as the pipe transport's listener does, so a client never finds the name without an
// instance (which it would see as a missing pipe).
UniqueHFile CreateInstance(const std::wstring& name, bool first) {
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return UniqueHFile(::CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                        PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
}

class NamedPipeServer final : public BarePipeServer {
 public:
  NamedPipeServer(std::wstring name, UniqueHFile first, std::string answer)
      : name_(std::move(name)), answer_(std::move(answer)), next_(std::move(first)), loop_([this] { Serve(); }) {}
  ~NamedPipeServer() override { Stop(); }

  void Stop() override {
    if (!loop_.joinable()) return;
    stop_ = true;
    // A loop that waits in ConnectNamedPipe wakes on a connection; one that is serving finds
    // this connection queued on the next instance and sees the stop there.
    UniqueHFile wake(::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    loop_.join();
  }

 private:
  void Serve() {
    while (!stop_ && next_) {
      if (!::ConnectNamedPipe(next_.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
        next_ = CreateInstance(name_, false);
        continue;
      }
      UniqueHFile conn = std::move(next_);
      if (stop_) break;
      next_ = CreateInstance(name_, false);
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        DWORD n = 0;
        if (!::ReadFile(conn.get(), buf, sizeof(buf), &n, nullptr) || n == 0) break;
        head.append(buf, n);
      }
      for (size_t done = 0; done < answer_.size();) {
        DWORD n = 0;
        if (!::WriteFile(conn.get(), answer_.data() + done, static_cast<DWORD>(answer_.size() - done), &n, nullptr)) break;
        done += n;
      }
      // Closed as the plugin closes its connections: the client reads what was written,
      // then the end of the stream.
    }
  }

  std::wstring name_;
  std::string answer_;
  UniqueHFile next_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

}  // namespace

Result<std::unique_ptr<BarePipeServer>> StartBarePipeServer(const std::string& pipe, std::string answer) {
  std::wstring name = win32::Widen(pipe);
  UniqueHFile first = CreateInstance(name, true);
  if (!first) return win32::WinCallError("CreateNamedPipeW " + pipe, ::GetLastError());
  return std::unique_ptr<BarePipeServer>(std::make_unique<NamedPipeServer>(std::move(name), std::move(first), std::move(answer)));
}

}  // namespace hv::bench
