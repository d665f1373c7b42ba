// Process facts on POSIX systems.
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "lib/runtime/util/process.h"

namespace hv::runtime {

char PathSeparator() { return '/'; }

namespace platform {

std::vector<std::string> ArgsFromSystem(int argc, char** argv) {
  std::vector<std::string> out;
  if (argv != nullptr) {
    // A null entry becomes an empty string, so the later arguments keep their positions.
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return out;
  }
  // Not handed in: the kernel's copy, NUL-separated (Linux).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be opened reads as empty and gives an empty list.
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // "a", NUL, NUL, "b", NUL gives "a", "" and "b"; the closing NUL adds no further element.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

}  // namespace platform
}  // namespace hv::runtime
