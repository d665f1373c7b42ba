/*
 * Turns the calling thread's stack into text; the skip of 1 drops CurrentStackTrace's own frame,
 * which is why it must not be inlined.
 */
#include "lib/exception/stack.h"

namespace hv::exception {

void AppendStackText(std::string& out, const std::vector<StackFrame>& frames) {
  for (const StackFrame& f : frames) {
    out.append("\t\t").append(f.function).append("\n\t").append(f.file).push_back(':');
    out.append(std::to_string(f.line)).push_back('\n');
  }
}

[[gnu::noinline]] std::string CurrentStackTrace() {
  std::string out;
  AppendStackText(out, ResolveStack(CaptureStack(1, 64)));
  return out;
}

}  // namespace hv::exception
