// The primary Windows named-pipe implementation: overlapped I/O completed through one
// process-wide I/O completion port and its completion thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/namedpipes/namedpipes.h"

namespace hv::namedpipes::primary {

// Converts SDDL text to a self-relative security descriptor (at most 65535 bytes);
// fails with SddlConversionError ("convert <sddl>: <cause>").
Result<std::vector<std::uint8_t>> SddlToSecurityDescriptor(std::string_view sddl);

// Creates the pipe (first instance kept busy, so clients arriving while no Accept waits find
// it busy and can wait) and starts the listener thread. A client that connects in the moment
// between the pipe's creation and the listener tying up its first instance is not turned
// away: the first Accept returns it. `after_first_instance`, when given, runs in that moment
// (tests use it to be that client).
Result<std::unique_ptr<Listener>> ListenPipe(std::string_view path, const PipeConfig& config,
                                             const std::function<void()>& after_first_instance = {});

// Connects, waiting up to the time-out for a busy pipe ("i/o timeout"); a missing pipe fails at
// once with a PathError. Message-type pipes give a MessageConn.
Result<std::unique_ptr<Conn>> DialPipe(std::string_view path, std::optional<std::chrono::milliseconds> timeout);

std::shared_ptr<PipeServer> NewPipeServer();
std::shared_ptr<PipeClient> NewPipeClient();

}  // namespace hv::namedpipes::primary
