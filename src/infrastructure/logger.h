// The plugin's one logger, connected to the agent's log pipe.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "lib/context/context.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/runtime/logger/log.h"
#include "lib/runtime/logger/queued_writer.h"
#include "lib/util/error.h"
#include "src/config/config.h"

namespace hv::infrastructure {

inline constexpr std::string_view kServiceName = "HYPERV-PLUGIN";

// The message of the record written when the log pipe takes records again after some were
// dropped (the agent stopped reading and the queue filled).
inline constexpr std::string_view kDroppedRecordsFormat = "log pipe was not read: %d log records were dropped";
// How long queued records may still be written once ctx has ended.
inline constexpr std::chrono::seconds kLogPipeCloseGrace{1};

// Creates the logger (registered under the process name, records to standard error until
// the pipe is connected), dials the log pipe within ConnectionTimeout seconds and hands the
// connection to the logger through a bounded queue (logger::QueuedWriter): a log call never
// waits for the agent; when the agent does not read, records beyond the queue's limits are
// dropped and counted, and one WARN record with kDroppedRecordsFormat says how many once the
// pipe drains. Queued records are flushed (bounded) by the exit flushes of ExitNow. When ctx
// ends the queue is drained for at most kLogPipeCloseGrace and the connection closed; a
// failure to close it is written to standard error and ends the process with status 1. After
// that stop the exit flush also joins the queue's writer thread (within its deadline).
Result<std::shared_ptr<logger::Log>> GetLogger(const context::Context& ctx, const config::Config& cfg);

// The hand-off GetLogger makes once the log pipe is connected: log's records go to conn
// through a bounded queue (one writer thread), with the drop notice of kDroppedRecordsFormat.
// Returns the queue, which the caller flushes and closes.
std::shared_ptr<logger::QueuedWriter> QueueRecordsTo(const std::shared_ptr<logger::Log>& log,
                                                     std::unique_ptr<namedpipes::Conn> conn);

// "INFO", "WARN", "ERROR", "TRACE" (any case) name their level; anything else is DEBUG.
logger::LogLevel logLevel(std::string_view text);

}  // namespace hv::infrastructure
