// Named pipes on POSIX: Unix-domain stream sockets under the pipe-name mapping
// (\\.\pipe\X -> $XDG_RUNTIME_DIR/X or /tmp/X; other names are socket paths as they stand).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/namedpipes/namedpipes.h"

namespace hv::namedpipes::posix {

// How long a dial without a time-out waits for a server whose accept queue is full (the
// counterpart of the system default wait for a busy Windows pipe).
inline constexpr std::chrono::milliseconds kDefaultBusyWait{50};
inline constexpr int kDefaultBacklog = 128;

// The socket path a pipe name stands for.
std::string SocketPath(std::string_view name);

// Creates the socket (removing a stale socket file nobody serves; failing with "address already
// in use" when a live server holds the name). The socket file gets the mode the process's
// umask gives, whatever the configuration holds: SecurityDescriptor, MessageMode and buffer
// sizes are ignored.
// backlog: how many clients may wait for Accept before further dials wait.
Result<std::unique_ptr<Listener>> Listen(std::string_view name, const PipeConfig& config = {},
                                         int backlog = kDefaultBacklog);

// Connects. A name nobody serves fails at once with a PathError ("open <name>: ...");
// a server whose accept queue stays full past the time-out gives "i/o timeout".
Result<std::unique_ptr<Conn>> Dial(std::string_view name, std::optional<std::chrono::milliseconds> timeout);

}  // namespace hv::namedpipes::posix
