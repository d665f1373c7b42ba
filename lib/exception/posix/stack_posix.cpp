// Stack capture with backtrace(3); names through dladdr(3) and the C++ demangler.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/exception/stack.h"

namespace hv::exception {

[[gnu::noinline]] std::vector<void*> CaptureStack(std::size_t skip, std::size_t max_frames) {
  // Room for this function and a possible interceptor frame (sanitizers wrap backtrace).
  const std::size_t want = max_frames + skip + 4;
  std::vector<void*> buf(want);
  const int got = backtrace(buf.data(), static_cast<int>(want));
  const std::size_t count = static_cast<std::size_t>(got > 0 ? got : 0);
  // The caller's frame is the one holding this function's return address; counting from
  // it does not depend on how many frames backtrace itself added.
  void* const caller = __builtin_return_address(0);
  std::size_t first = 1;
  for (std::size_t i = 0; i < count && i < 4; ++i) {
    if (buf[i] == caller) {
      first = i;
      break;
    }
  }
  std::vector<void*> out;
  for (std::size_t i = first + skip; i < count && out.size() < max_frames; ++i) out.push_back(buf[i]);
  return out;
}

std::vector<StackFrame> ResolveStack(const std::vector<void*>& addresses) {
  std::vector<StackFrame> out;
  out.reserve(addresses.size());
  for (void* address : addresses) {
    StackFrame frame;
    Dl_info info{};
    // A return address points just past the call; look up the call itself.
    void* lookup = static_cast<char*>(address) - 1;
    if (dladdr(lookup, &info) != 0) {
      frame.file = info.dli_fname != nullptr ? info.dli_fname : "??";
      if (info.dli_sname != nullptr) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                         &std::free);
        frame.function = status == 0 && demangled ? demangled.get() : info.dli_sname;
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "+0x%zx",
                      static_cast<std::size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
        frame.function = frame.file + text;
      }
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "%p", address);
      frame.function = text;
      frame.file = "??";
    }
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace hv::exception
