#include "src/cmd/serve.h"

#include "lib/util/fatal.h"
#include "src/cmd/startup.h"

namespace hv::cmd {

void Serve(const std::vector<std::string>& os_args) { RunServices(StartUp(os_args)); }

// Steps 7..12 of serve: logger, PowerShell path, services, broadcasters, request server.
void RunServices(StartupState state) {
  (void)state;
  FatalLine("serve: services are not wired yet");
}

}  // namespace hv::cmd
