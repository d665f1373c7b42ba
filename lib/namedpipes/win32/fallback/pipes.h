// The fallback Windows named-pipe implementation, for systems without CancelIoEx: overlapped
// I/O with one event per operation, no completion port. Byte mode, default security and
// 512-byte buffers always.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/namedpipes/namedpipes.h"

namespace hv::namedpipes::fallback {

// How often DialTimeout looks again for a pipe that does not exist yet or is busy.
inline constexpr std::chrono::milliseconds kDialRetry{100};

// Creates the first instance ("Invalid pipe address '<path>'." for a name the system rejects).
Result<std::unique_ptr<Listener>> Listen(std::string_view path);

// Connects, polling every kDialRetry while the pipe is missing or busy; after the time-out
// "Timed out waiting for pipe '<path>' to come available" (a time-out error). No time-out
// (nullopt) polls until the pipe appears.
Result<std::unique_ptr<Conn>> DialTimeout(std::string_view path, std::optional<std::chrono::milliseconds> timeout);

std::shared_ptr<PipeServer> NewPipeServer();
std::shared_ptr<PipeClient> NewPipeClient();

}  // namespace hv::namedpipes::fallback
