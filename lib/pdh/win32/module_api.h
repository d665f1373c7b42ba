// The PDH binding over a pdh.dll the caller has loaded (PlatformApi() is the same binding over
// System32's pdh.dll): for tests that load a PDH library by path.
#pragma once

#include <windows.h>

#include <memory>

#include "lib/pdh/api.h"

namespace hv::pdh {

// The entry points of `module`, looked up now, each call passed on as PlatformApi() passes it
// (Wine's own pdh.dll with its process-ending stubs counted as missing). The module must
// stay loaded while the binding is used; null for a null module.
std::unique_ptr<Api> BindModule(HMODULE module);

}  // namespace hv::pdh
