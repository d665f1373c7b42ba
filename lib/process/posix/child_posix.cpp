// Child processes on POSIX: posix_spawn (no shell), pipes for the captured streams,
// /dev/null as standard input, poll() draining both pipes while waiting for the child's
// process descriptor (pidfd) to report its end, with or without a deadline. The child's own
// end is the end of the wait: what is left in the pipes then is taken without waiting, and
// our pipe ends are closed, whoever else still holds the other ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "lib/process/process.h"
#include "lib/util/posix/unique_fd.h"

extern char** environ;

namespace hv::process {
namespace {

using hv::posix::CallError;

using hv::posix::UniqueFd;

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

Result<PipePair> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return CallError("pipe2", errno);
  PipePair p;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return p;
}

// posix_spawn's attribute objects, destroyed on every path.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_ = false;
};

// The environment of the child: the parent's, with the overrides set or replaced.
std::vector<std::string> BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string_view entry(*p);
    const std::size_t eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : overrides) {
      if (key == name) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// The most taken from one stream once the child has ended: more than a pipe holds (64 KiB
// by default, 1 MiB at most for a process without privileges), so all that the child
// itself wrote, and a bound on what something it left behind adds meanwhile.
constexpr std::size_t kDrainAfterExit = 1 << 20;

// Without a process descriptor (kernels before 5.3) the end of the child is noticed by
// looking at it this often while nothing else wakes the wait.
constexpr int kExitCheckMs = 20;

// poll's time-out in whole milliseconds until the deadline, rounded up so that the wait
// never wakes just before it; -1 without a deadline.
int PollTimeout(const std::optional<SteadyTime>& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {
    // A descriptor that becomes readable when the child ends, so that one poll waits for
    // output and for the end together. Not having one is not an error (see kExitCheckMs).
    const long fd = ::syscall(SYS_pidfd_open, pid_, 0);
    if (fd >= 0) {
      exit_fd_.reset(static_cast<int>(fd));
      ::fcntl(exit_fd_.get(), F_SETFD, FD_CLOEXEC);
    }
  }
  ~PosixChild() override {
    // Close our pipe ends first (a child still writing gets EPIPE), then reap it if it has
    // already ended so that no zombie is left behind.
    out_.reset();
    err_.reset();
    if (!status_ && pid_ > 0) {
      int raw = 0;
      ::waitpid(pid_, &raw, WNOHANG);
    }
  }

  Error Kill() override {
    if (status_) return Error();  // already reaped: the pid may belong to someone else now
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return CallError("kill", errno);
    return Error();
  }

  long Pid() const override { return static_cast<long>(pid_); }
  const std::string& Stdout() const override { return stdout_; }
  const std::string& Stderr() const override { return stderr_; }

 private:
  // Reads both pipes until the child ends (then see Ended), or until the deadline passes
  // (std::nullopt).
  Result<std::optional<int>> WaitUntil(const std::optional<SteadyTime>& deadline) override {
    char buffer[65536];
    for (;;) {
      if (!status_) HV_RETURN_IF_ERROR(Reap());
      if (status_) return Ended();

      pollfd fds[3];
      nfds_t n = 0;
      UniqueFd* owners[2];
      std::string* sinks[2];
      if (out_) {
        fds[n] = {out_.get(), POLLIN, 0};
        owners[n] = &out_;
        sinks[n++] = &stdout_;
      }
      if (err_) {
        fds[n] = {err_.get(), POLLIN, 0};
        owners[n] = &err_;
        sinks[n++] = &stderr_;
      }
      const nfds_t streams = n;
      int timeout = PollTimeout(deadline);
      if (!status_) {
        if (exit_fd_) {
          fds[n++] = {exit_fd_.get(), POLLIN, 0};
        } else if (timeout < 0 || timeout > kExitCheckMs) {
          timeout = kExitCheckMs;
        }
      }
      const int ready = ::poll(fds, n, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return CallError("poll", errno);
      }
      if (ready == 0) {
        if (PollTimeout(deadline) == 0) {
          if (!status_) HV_RETURN_IF_ERROR(Reap());
          if (status_) return Ended();
          return std::optional<int>();
        }
        continue;
      }
      for (nfds_t i = 0; i < streams; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
          owners[i]->reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          const int code = errno;
          owners[i]->reset();
          return CallError("read", code);
        }
      }
    }
  }

  // The answer once the child has ended. Everything the child itself wrote is in the pipes
  // by now (a write that does not fit blocks, and an ended child blocks no more): take what
  // is there without waiting, at most kDrainAfterExit bytes a stream in case something the
  // child started keeps writing, then close our ends. Such a process is left as it is: it
  // is not ours, and it no longer holds the wait (its next write to the output fails).
  Result<std::optional<int>> Ended() {
    struct Stream {
      UniqueFd* fd;
      std::string* sink;
    };
    for (Stream s : {Stream{&out_, &stdout_}, Stream{&err_, &stderr_}}) {
      if (!*s.fd) continue;
      const int flags = ::fcntl(s.fd->get(), F_GETFL);
      if (flags < 0 || ::fcntl(s.fd->get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        const int code = errno;
        s.fd->reset();
        return CallError("fcntl", code);
      }
      char buffer[65536];
      for (std::size_t taken = 0; taken < kDrainAfterExit;) {
        const ssize_t got = ::read(s.fd->get(), buffer, sizeof buffer);
        if (got > 0) {
          s.sink->append(buffer, static_cast<std::size_t>(got));
          taken += static_cast<std::size_t>(got);
        } else if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
          break;  // the end of the stream, or nothing more there now
        } else if (errno != EINTR) {
          const int code = errno;
          s.fd->reset();
          return CallError("read", code);
        }
      }
      s.fd->reset();
    }
    return std::optional<int>(*status_);
  }

  // Collects the exit status if the child has ended; never blocks.
  Error Reap() {
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return CallError("waitpid", errno);
    if (r == 0) return Error();  // still running
    if (WIFEXITED(raw)) {
      status_ = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      status_ = 128 + WTERMSIG(raw);  // the shell's convention for a child ended by a signal
    } else {
      status_ = -1;
    }
    exit_fd_.reset();
    return Error();
  }

  pid_t pid_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd exit_fd_;  // the child's pidfd, until it is reaped
  std::string stdout_;
  std::string stderr_;
  std::optional<int> status_;
};

}  // namespace

Result<std::unique_ptr<Child>> Spawn(const std::string& exe, const std::vector<std::string>& args,
                                     const SpawnOptions& options) {
  HV_RETURN_IF_ERROR(CheckSpawnRequest(exe, args, options));

  FileActions actions;
  if (!actions.ok()) return Error("start " + exe + ": posix_spawn_file_actions_init failed");

  UniqueFd out_read, err_read;
  std::optional<PipePair> out_pipe, err_pipe;
  if (options.capture_output) {
    auto o = MakePipe();
    HV_RETURN_IF_ERROR(o);
    auto e = MakePipe();
    HV_RETURN_IF_ERROR(e);
    out_pipe = std::move(o).value();
    err_pipe = std::move(e).value();
    // dup2 onto 1 and 2 clears close-on-exec for the child's copies only.
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1); rc != 0)
      return CallError("posix_spawn_file_actions_adddup2", rc);
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2); rc != 0)
      return CallError("posix_spawn_file_actions_adddup2", rc);
  }
  if (!options.inherit_stdin) {
    if (int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0); rc != 0)
      return CallError("posix_spawn_file_actions_addopen", rc);
  }

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.push_back(exe);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env.empty()) {
    env_storage = BuildEnvironment(options.env);
    for (std::string& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), actions.get(), nullptr, argv.data(), env);
  if (rc != 0) return Error("start " + exe + ": " + std::generic_category().message(rc), OsCode::Errno(rc));

  if (out_pipe) {
    out_read = std::move(out_pipe->read);
    err_read = std::move(err_pipe->read);
    // Our copies of the write ends close here, so end of stream comes when the child ends.
    out_pipe->write.reset();
    err_pipe->write.reset();
  }
  return std::unique_ptr<Child>(std::make_unique<PosixChild>(pid, std::move(out_read), std::move(err_read)));
}

}  // namespace hv::process
