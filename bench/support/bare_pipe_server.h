// The floor of a request round trip: a server on a local pipe name, on the platform's own pipe
// mechanism (a Unix-domain socket on POSIX, a Win32 named pipe on Windows), that for each
// connection reads up to the end of the request head, writes fixed bytes and closes. No
// parsing, routing, handlers or logging: what is left is the transport and the framing.
#pragma once

#include <memory>
#include <string>

#include "lib/util/error.h"

namespace hv::bench {

class BarePipeServer {
 public:
  virtual ~BarePipeServer() = default;
  // Ends the serving loop and waits for it; the destructor does it too.
  virtual void Stop() = 0;
};

// Serves `pipe` (a \\.\pipe\ name, mapped to a socket path on POSIX as the pipe transport
// maps it) on a thread of its own, answering every connection with `answer`. Fails when the
// pipe cannot be created.
Result<std::unique_ptr<BarePipeServer>> StartBarePipeServer(const std::string& pipe, std::string answer);

}  // namespace hv::bench
