/*
 * Checks the Unix socket side of the pipe library: how pipe names map to socket paths, what a
 * listener does with the file at that path, and how connections treat deadlines and half-closing.
 * SocketPath depends on XDG_RUNTIME_DIR, so the mapping test sets that variable through a scope
 * object, while the listener tests run under the surrounding environment and call SocketPath to
 * find the file Listen uses. Connection tests run Accept on a second thread while the test thread
 * dials. Every listener that opens is closed explicitly, because Close is also what removes the
 * socket file.
 */
#include "lib/namedpipes/posix/pipes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/lib/namedpipes/backends.h"

namespace hv::namedpipes::posix {
namespace {

// Sets or unsets an environment variable for one scope and puts the earlier state back on exit.
// The environment belongs to the whole process, so no other thread should be reading or changing
// it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since the pointer from getenv may not survive
    // the change. An empty old_ means the variable was unset, which is not the same as set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Uses lstat, so a dangling symbolic link still counts as existing. Any lstat failure reads as
// "not there".
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(PosixPipeNames, MapToSocketPaths) {
  struct Case {
    const char* runtime_dir;
    std::string name;
    std::string path;
  };
  // The rows fix these rules: a trailing slash on the directory is not doubled, an empty variable
  // counts as unset and gives /tmp, a name without the pipe prefix is returned unchanged, and the
  // prefix is matched case-sensitively.
  const Case cases[] = {
      {"/run/user/1000", R"(\\.\pipe\hyperv-in)", "/run/user/1000/hyperv-in"},
      {"/run/user/1000/", R"(\\.\pipe\a)", "/run/user/1000/a"},
      {nullptr, R"(\\.\pipe\hyperv-in)", "/tmp/hyperv-in"},
      {"", R"(\\.\pipe\x)", "/tmp/x"},
      {"/run/user/1000", "/var/run/agent.sock", "/var/run/agent.sock"},
      {"/run/user/1000", "relative.sock", "relative.sock"},
      {nullptr, R"(\\.\PIPE\x)", R"(\\.\PIPE\x)"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(SocketPath(c.name), c.path) << c.name;
  }
}

TEST(PosixListener, RemovesAStaleSocketAndItsOwnFileOnClose) {
  const std::string name = testing::UniquePipeName("stale");
  const std::string path = SocketPath(name);
  {  // a socket file left behind by a server that died
    // Closing a bound socket does not unlink its file, so bind followed by close leaves what a
    // dead server would leave.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed addr supplies it as long as the path is shorter than
    // sun_path.
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(Exists(path));
  auto listener = Listen(name);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();

  // The same name is now held by a live listener, so Listen has to tell this socket file from the
  // stale one it has just replaced.
  auto second = Listen(name);
  ASSERT_FALSE(second.ok()) << "a live server's name was taken over";
  EXPECT_NE(AsPathError(second.error()), nullptr);
  EXPECT_TRUE(Exists(path)) << "the live server's socket was removed";

  EXPECT_TRUE((*listener)->Close().ok());
  EXPECT_FALSE(Exists(path));
}

TEST(PosixListener, LeavesFilesThatAreNotSocketsAlone) {
  const std::string name = testing::UniquePipeName("regular");
  const std::string path = SocketPath(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before Listen sees it.
  std::ofstream(path) << "keep me";
  auto listener = Listen(name);
  EXPECT_FALSE(listener.ok());
  EXPECT_TRUE(Exists(path));
  ::unlink(path.c_str());
}

TEST(PosixListener, TheSocketModeDoesNotDependOnTheConfiguration) {
  // The simulation has no security descriptors: whatever the configuration holds, the socket
  // file gets the same mode, and the input pipe's configuration is the empty one.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const std::string sddl : {"", "D:P(A;;GA;;;SY)(A;;GA;;;BA)"}) {
    const std::string name = testing::UniquePipeName("mode");
    PipeConfig config = InputPipeConfig();
    config.SecurityDescriptor = sddl;
    auto listener = Listen(name, config);
    ASSERT_TRUE(listener.ok()) << listener.error().Text();
    struct stat st {};
    ASSERT_EQ(::lstat(SocketPath(name).c_str(), &st), 0);
    // With a umask of 022 the expected mode is 0777 & ~022 = 0755, for both descriptors.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << sddl << ": " << std::oct << st.st_mode;
    // Nobody calls Accept here: connecting to a Unix stream socket succeeds once the client is in
    // the listen queue.
    auto conn = Dial(name, std::chrono::milliseconds(1000));
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    EXPECT_TRUE((*listener)->Close().ok());
  }
}

TEST(PosixListener, NameTooLongIsAPathError) {
  // 5 + 200 = 205 bytes, more than the 108 that sun_path holds on Linux.
  auto listener = Listen("/tmp/" + std::string(200, 'n'));
  ASSERT_FALSE(listener.ok());
  EXPECT_NE(AsPathError(listener.error()), nullptr);
}

// A read that waits sees a deadline another thread sets meanwhile: a later one wakes it
// without ending it, an earlier one ends it; the same thread then waits on another connection
// and is woken only by that connection's data.
TEST(PosixConn, ADeadlineSetWhileAReadWaitsTakesEffect) {
  using namespace std::chrono_literals;
  const std::string name = testing::UniquePipeName("movedeadline");
  auto listener = Listen(name);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  // Returns null pointers on failure, because ASSERT macros cannot be used in a lambda that
  // returns a value; the ASSERT_TRUE after both calls stops the test.
  auto pair = [&] {
    auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
    auto client = Dial(name, std::chrono::milliseconds(5000));
    auto server = accepted.get();
    EXPECT_TRUE(client.ok() && server.ok());
    return std::make_pair(server.ok() ? std::move(server).value() : nullptr,
                          client.ok() ? std::move(client).value() : nullptr);
  };
  auto [first, first_client] = pair();
  auto [second, second_client] = pair();
  ASSERT_TRUE(first && second);

  std::promise<Result<std::size_t>> first_read;
  std::promise<std::string> second_read;
  std::thread reader([&, a = first.get(), b = second.get()] {
    char buf[16];
    first_read.set_value(a->Read(std::span<char>(buf, sizeof buf)));
    auto n = b->Read(std::span<char>(buf, sizeof buf));
    second_read.set_value(n.ok() ? std::string(buf, *n) : "error: " + n.error().Text());
  });
  auto first_result = first_read.get_future();
  // Gives the reader time to be waiting inside Read, so that the new deadline reaches a read in
  // progress.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(first->SetReadDeadline(Clock::now() + 60s).ok());
  EXPECT_EQ(first_result.wait_for(200ms), std::future_status::timeout) << "a later deadline ended the read";
  const auto moved = Clock::now();
  ASSERT_TRUE(first->SetReadDeadline(moved + 100ms).ok());
  // If the change went unnoticed, the read would keep waiting for the 60 s deadline and this 5 s
  // limit would expire first.
  ASSERT_EQ(first_result.wait_for(5s), std::future_status::ready) << "the earlier deadline was not seen";
  auto result = first_result.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(IsTimeout(result.error())) << result.error().Text();
  // 10 ms of slack below the 100 ms deadline.
  EXPECT_GE(Clock::now() - moved, 90ms);

  auto second_result = second_read.get_future();
  EXPECT_EQ(second_result.wait_for(100ms), std::future_status::timeout) << "woken without data";
  ASSERT_TRUE(second_client->Write("hi").ok());
  EXPECT_EQ(second_result.get(), "hi");
  reader.join();
  EXPECT_TRUE((*listener)->Close().ok());
}

// After ShutdownWrite the peer reads what was written and then the end of the stream, while
// this side still reads what the peer sends; writing after it fails.
TEST(PosixConn, ShutdownWriteEndsTheStreamTowardThePeerOnly) {
  const std::string name = testing::UniquePipeName("halfclose");
  auto listener = Listen(name);
  ASSERT_TRUE(listener.ok()) << listener.error().Text();
  auto accepted = std::async(std::launch::async, [&] { return (*listener)->Accept(); });
  auto client = Dial(name, std::chrono::milliseconds(5000));
  auto server = accepted.get();
  ASSERT_TRUE(client.ok() && server.ok());
  ASSERT_TRUE((*server)->Write("answer").ok());
  ASSERT_TRUE((*server)->ShutdownWrite().ok());

  // Reads until a zero-length read, which marks the end of the stream. An error is returned as
  // text, so the comparison fails and shows it.
  auto read_all = [](Conn& conn) {
    std::string got;
    char buf[16];
    for (;;) {
      auto n = conn.Read(std::span<char>(buf, sizeof buf));
      if (!n.ok()) return "error: " + n.error().Text();
      if (*n == 0) return got;
      got.append(buf, *n);
    }
  };
  EXPECT_EQ(read_all(**client), "answer");  // ends: the server's connection is still open
  ASSERT_TRUE((*client)->Write("rest of the body").ok());
  ASSERT_TRUE((*client)->Close().ok());
  // The text is 16 bytes and can fill the buffer exactly, so the end must come from a further read
  // that returns 0.
  EXPECT_EQ(read_all(**server), "rest of the body");
  EXPECT_FALSE((*server)->Write("more").ok());
  EXPECT_TRUE((*server)->Close().ok());
  EXPECT_FALSE((*server)->ShutdownWrite().ok()) << "after Close";
  EXPECT_TRUE((*listener)->Close().ok());
}

}  // namespace
}  // namespace hv::namedpipes::posix
