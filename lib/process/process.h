// Child processes: start a program with an argument list (no shell in between), optionally
// capture its standard output and standard error separately, wait for its exit status.
// POSIX: posix_spawn. Windows: CreateProcessW with the standard argument-quoting rules.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/util/error.h"

namespace hv::process {

struct SpawnOptions {
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // Capture standard output and standard error into memory (read them after Wait);
  // otherwise the child inherits the parent's streams.
  bool capture_output = false;
  // The child's standard input is empty (end of stream at once) unless this is set.
  bool inherit_stdin = false;
};

class Child {
 public:
  virtual ~Child() = default;  // a child still running is neither waited for nor killed
  // Waits for the child to end and returns its exit status. With capture_output both
  // streams are drained while waiting, so a child writing much output never blocks. The
  // child's own end is the end of the wait: the output it wrote is then all in the pipes
  // and is taken at once (without waiting for the streams to close), and the parent's ends
  // of the pipes are closed. A process the child started and left holding its output is
  // neither waited for nor ended; its further output is not captured.
  Result<int> Wait();
  // Waits as Wait does, but no longer than `limit` (steady time). Answers the exit status
  // once the child has ended, or std::nullopt when it is still running at the limit: the
  // child is then left as it is, what it wrote so far is in Stdout/Stderr, and Kill, Wait
  // or WaitFor may follow. The streams are drained while waiting, and the wait sleeps until
  // output arrives, the child ends or the limit passes (it never spins). A zero limit looks
  // once without blocking.
  Result<std::optional<int>> WaitFor(std::chrono::milliseconds limit);
  // Ends the child at once (SIGKILL / TerminateProcess).
  virtual Error Kill() = 0;
  virtual long Pid() const = 0;
  // The captured output, complete after Wait (or a WaitFor that answered a status) returned.
  virtual const std::string& Stdout() const = 0;
  virtual const std::string& Stderr() const = 0;

 protected:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // The one wait of each platform: WaitFor's contract, until the deadline (none: until the
  // child has ended).
  virtual Result<std::optional<int>> WaitUntil(const std::optional<SteadyTime>& deadline) = 0;
};

// Starts exe (a full path) with args (not including the program name itself).
Result<std::unique_ptr<Child>> Spawn(const std::string& exe, const std::vector<std::string>& args,
                                     const SpawnOptions& options = {});

struct RunOutput {
  std::string stdout_text;
  std::string stderr_text;
  int exit_code = -1;
};

// Why exe, args and options.env cannot be handed to the operating system, or ok when they can:
// a NUL byte would silently cut a text short, and an environment name must be non-empty and
// hold no '='. Spawn checks this first on every platform.
Error CheckSpawnRequest(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& options);

// Starts exe with args, empty standard input, both outputs captured, and waits for it.
Result<RunOutput> Run(const std::string& exe, const std::vector<std::string>& args);

// One argument written by the Windows command-line rules, so that the child's
// CommandLineToArgvW / C runtime gives it back unchanged.
std::string QuoteWindowsArg(std::string_view arg);
// The whole command line: the program and every argument, each quoted as needed.
std::string BuildWindowsCommandLine(std::string_view exe, const std::vector<std::string>& args);

}  // namespace hv::process
