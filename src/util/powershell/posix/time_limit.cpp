// The command time limit on the simulated host: HYPERV_SIM_POWERSHELL_LIMIT_MS (milliseconds)
// replaces the default, so that a hanging command can be tried in seconds.
#include <charconv>
#include <optional>
#include <string>

#include "lib/util/env.h"
#include "src/util/powershell/ps_client.h"

namespace hv::powershell {

std::chrono::milliseconds PlatformCommandTimeLimit() {
  const std::optional<std::string> text = util::LookupEnv("HYPERV_SIM_POWERSHELL_LIMIT_MS");
  if (!text) return kCommandTimeLimit;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc() || end != text->data() + text->size() || ms <= 0) return kCommandTimeLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace hv::powershell
