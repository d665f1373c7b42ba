// Facts about the running process: its argument list, name, folder and host name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::runtime {

// Records the process argument list once, at the start of main (UTF-8 on every system).
void SetProcessArgs(int argc, char** argv);
// The argument list recorded by SetProcessArgs; element 0 is the executable path.
const std::vector<std::string>& ProcessArgs();

// The last path element of the executable path (extension included).
std::string ProcessName();
// The folder part of the executable path.
std::string InvocationPath();
// The machine's host name, read once and kept; the fallback when it cannot be read
// (nothing is kept then, so a later call tries again).
std::string Hostname(std::string_view fallback);

}  // namespace hv::runtime
