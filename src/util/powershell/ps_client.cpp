#include "src/util/powershell/ps_client.h"

#include <future>

#include "lib/util/duration.h"
#include "lib/util/format.h"
#include "lib/util/process/process.h"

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
  std::future<Result<int>> waited = std::async(std::launch::async, [&c] { return c.Wait(); });
  const bool stuck = waited.wait_for(TimeLimit) != std::future_status::ready;
  if (stuck) (void)c.Kill();
  Result<int> status = waited.get();
  out.stdout_text = c.Stdout();
  out.stderr_text = c.Stderr();
  if (stuck) {
    out.error = Errorf("powershell did not finish within %s and was stopped", util::FormatDuration(TimeLimit));
  } else if (!status.ok()) {
    out.error = status.error();
  } else if (*status != 0) {
    out.error = Error(Sprintf("exit status %d", *status));
  }
  return out;
}

std::shared_ptr<PSClient> NewPSClient(std::string exe_path) { return std::make_shared<PSClient>(std::move(exe_path)); }

}  // namespace hv::powershell
