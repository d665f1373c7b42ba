// Facts about the running process: its argument list, name, folder and host name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::runtime {

// Records the process argument list once, at the start of main (UTF-8 on every system).
// On Windows the list is taken from the wide command line (argv is used only when that
// fails), so paths outside the ANSI code page survive. Call it before other threads run.
void SetProcessArgs(int argc, char** argv);
// The argument list recorded by SetProcessArgs; element 0 is the executable path.
// When SetProcessArgs was never called, the list is read from the operating system once.
const std::vector<std::string>& ProcessArgs();

// The last path element of the executable path (extension included). Both "/" and "\"
// separate path elements.
std::string ProcessName();
// The folder part of the executable path; "." when the path names no folder.
std::string InvocationPath();
// The machine's host name, read once and kept; the fallback when it cannot be read
// (nothing is kept then, so a later call tries again). Safe to call from any thread.
std::string Hostname(std::string_view fallback);

// The system's preferred path separator: '\' on Windows, '/' elsewhere.
char PathSeparator();
// Joins a folder and a name with the system separator; a folder that is empty or "."
// gives the name alone.
std::string JoinPath(std::string_view folder, std::string_view name);

// Platform layer (posix/ and win32/); used by process.cpp only.
namespace platform {
// The process argument list as UTF-8, from the system where it can be read there
// (Windows: the wide command line), else from argc/argv (may be 0/nullptr).
std::vector<std::string> ArgsFromSystem(int argc, char** argv);
// The host name, or false when the system call fails.
bool ReadHostname(std::string& out);
}  // namespace platform

}  // namespace hv::runtime
