#include "src/util/powershell/ps_client.h"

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
  Result<process::RunOutput> run = process::Run(ExePath, argv);
  if (!run.ok()) {
    out.error = run.error();
    return out;
  }
  out.stdout_text = std::move(run->stdout_text);
  out.stderr_text = std::move(run->stderr_text);
  if (run->exit_code != 0) out.error = Error(Sprintf("exit status %d", run->exit_code));
  return out;
}

std::shared_ptr<PSClient> NewPSClient(std::string exe_path) { return std::make_shared<PSClient>(std::move(exe_path)); }

}  // namespace hv::powershell
