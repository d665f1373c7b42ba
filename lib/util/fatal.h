// The fatal path of the standard error stream: one line prefixed with the local date and
// time ("2026/01/21 08:20:28 "), then the process ends with status 1.
//
// Ending is immediate: exit flushes registered with AddExitFlush (queued log records) get at
// most kExitFlushLimit between them, the standard streams are flushed, and the process ends
// without running static destructors or joining any thread (a broadcaster loop, the WMI
// worker or a post waiting on the agent never holds the end back).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lib/util/format.h"

namespace hv {

// The time all exit flushes together may take before the process ends.
inline constexpr std::chrono::seconds kExitFlushLimit{1};

// Work run by ExitNow before the process ends; it must return by the deadline it is given.
using ExitFlush = std::function<void(std::chrono::steady_clock::time_point deadline)>;

// Registers an exit flush for the rest of the process's life. Thread-safe.
void AddExitFlush(ExitFlush flush);

// Runs every registered exit flush in turn, skipping the rest once deadline has passed.
// ExitNow's first step; tests of the stop path call it to end as the process would.
void RunExitFlushes(std::chrono::steady_clock::time_point deadline);

// Runs the exit flushes (one shared deadline kExitFlushLimit from now), flushes standard
// output and error, and ends the process with status at once.
[[noreturn]] void ExitNow(int status);

// Writes "<local date time> <message>" (a line feed is added when missing) to standard error.
void WriteStderrLine(std::string_view message);

// WriteStderrLine, then ExitNow(1).
[[noreturn]] void FatalLine(std::string_view message);

template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  FatalLine(Sprintf(format, args...));
}

}  // namespace hv
