// The seam between the portable facade and the platform implementations: each platform
// folder defines ChooseImplementation(), which the facade calls once per process.
#pragma once

#include <memory>
#include <string_view>

#include "lib/namedpipes/namedpipes.h"

namespace hv::namedpipes::detail {

struct Implementation {
  std::string_view name;
  std::shared_ptr<PipeServer> server;
  std::shared_ptr<PipeClient> client;
};

Implementation ChooseImplementation();

}  // namespace hv::namedpipes::detail
