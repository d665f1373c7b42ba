// The implementation choice, made once per process: the primary implementation needs
// CancelIoEx; HV_PIPES_FORCE_FALLBACK=1 (read at the first use) forces the fallback, so that
// both implementations can be exercised on one system.
#include <cstdlib>
#include <string_view>

#include "lib/namedpipes/platform.h"
#include "lib/namedpipes/win32/api.h"
#include "lib/namedpipes/win32/fallback/pipes.h"
#include "lib/namedpipes/win32/primary/pipes.h"

namespace hv::namedpipes::detail {

Implementation ChooseImplementation() {
  const char* force = std::getenv("HV_PIPES_FORCE_FALLBACK");
  const bool forced = force != nullptr && std::string_view(force) == "1";
  if (forced || !win32::HasCancelIoEx()) {
    return Implementation{"fallback", fallback::NewPipeServer(), fallback::NewPipeClient()};
  }
  return Implementation{"primary", primary::NewPipeServer(), primary::NewPipeClient()};
}

}  // namespace hv::namedpipes::detail
