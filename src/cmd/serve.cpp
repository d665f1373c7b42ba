#include "src/cmd/serve.h"

#include "lib/util/fatal.h"

namespace hv::cmd {

void Serve(const std::vector<std::string>& os_args) {
  (void)os_args;
  FatalLine("serve: start-up is not wired yet");
}

}  // namespace hv::cmd
