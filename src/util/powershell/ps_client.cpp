#include "src/util/powershell/ps_client.h"

#include <optional>

#include "lib/util/duration.h"
#include "lib/util/format.h"
#include "lib/process/process.h"

namespace hv::powershell {

CmdOutput PSClient::CmdOut(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.emplace_back(kNoProfile);
  argv.emplace_back(kNonInteractive);
  argv.insert(argv.end(), args.begin(), args.end());

  CmdOutput out;
  process::SpawnOptions options;
  options.capture_output = true;
  Result<std::unique_ptr<process::Child>> child = process::Spawn(ExePath, argv, options);
  if (!child.ok()) {
    out.error = child.error();
    return out;
  }
  process::Child& c = **child;
  // The command's end is the end of powershell itself: something it started and left
  // running with its output (a background job) neither holds the request nor gets ended.
  Result<std::optional<int>> status = c.WaitFor(TimeLimit);
  if (status.ok() && !status->has_value()) {
    // Still running at the limit: end it, then give it a moment to go and hand over the
    // rest of its output. It is reported as stopped only once it has ended; a child that
    // cannot be ended is reported, never waited for any longer.
    if (Error killed = c.Kill(); !killed.ok()) {
      out.error = Errorf("powershell did not finish within %s and could not be stopped: %s",
                         util::FormatDuration(TimeLimit), killed.Text());
    } else if (Result<std::optional<int>> ended = c.WaitFor(kStopGrace); !ended.ok()) {
      out.error = Errorf("powershell did not finish within %s and could not be stopped: %s",
                         util::FormatDuration(TimeLimit), ended.error().Text());
    } else if (!ended->has_value()) {
      out.error = Errorf("powershell did not finish within %s and could not be stopped: still running %s after it "
                         "was ended",
                         util::FormatDuration(TimeLimit), util::FormatDuration(kStopGrace));
    } else {
      out.error = Errorf("powershell did not finish within %s and was stopped", util::FormatDuration(TimeLimit));
    }
  } else if (!status.ok()) {
    // The wait itself failed: the child is not left running behind the caller's back.
    (void)c.Kill();
    (void)c.WaitFor(kStopGrace);
    out.error = status.error();
  } else if (**status != 0) {
    out.error = Error(Sprintf("exit status %d", **status));
  }
  out.stdout_text = c.Stdout();
  out.stderr_text = c.Stderr();
  return out;
}

std::shared_ptr<PSClient> NewPSClient(std::string exe_path) {
  auto client = std::make_shared<PSClient>(std::move(exe_path));
  client->TimeLimit = PlatformCommandTimeLimit();
  return client;
}

}  // namespace hv::powershell
