// The fatal path of the standard error stream: one line prefixed with the local date and
// time ("2026/01/21 08:20:28 "), then the process ends with status 1.
#pragma once

#include <string>
#include <string_view>

#include "lib/util/format.h"

namespace hv {

// Writes "<local date time> <message>" (a line feed is added when missing) to standard error.
void WriteStderrLine(std::string_view message);

[[noreturn]] void FatalLine(std::string_view message);

template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  FatalLine(Sprintf(format, args...));
}

}  // namespace hv
