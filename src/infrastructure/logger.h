// The plugin's one logger, connected to the agent's log pipe.
#pragma once

#include <memory>
#include <string_view>

#include "lib/context/context.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "src/config/config.h"

namespace hv::infrastructure {

inline constexpr std::string_view kServiceName = "HYPERV-PLUGIN";

// Creates the logger (registered under the process name, records to standard error until
// the pipe is connected), dials the log pipe within ConnectionTimeout seconds and hands the
// connection to the logger. The connection is closed when ctx ends; a failure to close it
// is written to standard error and ends the process with status 1.
Result<std::shared_ptr<logger::Log>> GetLogger(const context::Context& ctx, const config::Config& cfg);

// "INFO", "WARN", "ERROR", "TRACE" (any case) name their level; anything else is DEBUG.
logger::LogLevel logLevel(std::string_view text);

}  // namespace hv::infrastructure
