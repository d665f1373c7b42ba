// What a soak run watches in a running process, read from outside it: resident memory,
// open descriptors (POSIX) or the handle table's next free slot (Windows), and threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::probe {

struct ProcessFigures {
  std::int64_t pid = 0;
  std::uint64_t resident_bytes = 0;  // resident set (POSIX) or working set (Windows)
  // POSIX: open file descriptors. Windows (and Wine, which counts no handles): the value of a
  // fresh handle made in the process, the highest of a few made at once and closed again. Freed
  // slots are reused, so it stays put while the process leaks no handles and climbs when it does.
  std::uint64_t handles = 0;
  std::uint32_t threads = 0;
};

// The name of the handles figure in the printed line: "fds" or "fresh_handle".
std::string_view HandlesLabel();

// The figures of the process with that id (decimal) or, for anything else, of the one process
// whose executable has that file name (e.g. "hyperv-plugin.exe"; an error when none or
// several do).
Result<ProcessFigures> ProbeProcess(std::string_view pid_or_name);

}  // namespace hv::probe
