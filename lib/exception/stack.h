// Call stacks: capture return addresses cheaply, resolve them to names later.
//
// Text form of a trace (used by Exception's detailed form and by fault records): two
// lines per frame, innermost first,
//   \t\t<function>\n\t<source file>:<line>\n
// Where the build carries no line information (POSIX: dladdr gives only the symbol and
// the module), the file is the module path and the line 0; an address without a symbol
// is written as <module>+0x<offset>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hv::exception {

struct StackFrame {
  std::string function;  // full (demangled) name where known
  std::string file;      // source file, or the module path when no line information exists
  unsigned line = 0;     // 0 when unknown
};

// The return addresses of the calling thread, innermost first, starting with the caller of
// CaptureStack when skip is 0 (each further skip drops one more frame); at most max_frames.
std::vector<void*> CaptureStack(std::size_t skip, std::size_t max_frames);

// Names, files and lines of captured addresses (same order). Safe from any thread.
std::vector<StackFrame> ResolveStack(const std::vector<void*>& addresses);

// Appends the text form of frames.
void AppendStackText(std::string& out, const std::vector<StackFrame>& frames);

// The text form of the calling thread's stack, starting with the caller.
std::string CurrentStackTrace();

}  // namespace hv::exception
