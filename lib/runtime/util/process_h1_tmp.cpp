// Temporary stand-in so the plugin links on this branch; the real implementation of
// lib/runtime/util/process.h replaces this file.
#include "lib/runtime/util/process.h"

namespace hv::runtime {
namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetProcessArgs(int argc, char** argv) { Args().assign(argv, argv + argc); }
const std::vector<std::string>& ProcessArgs() { return Args(); }
std::string ProcessName() {
  const std::string& p = Args().empty() ? std::string() : Args().front();
  return p.substr(p.find_last_of("/\\") + 1);
}
std::string InvocationPath() {
  const std::string& p = Args().empty() ? std::string() : Args().front();
  const auto slash = p.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
std::string Hostname(std::string_view fallback) { return std::string(fallback); }

}  // namespace hv::runtime
