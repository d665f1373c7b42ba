/*
 * Answers questions about the running process from two cached facts, the argument list and the
 * host name, each behind its own mutex. Name and folder are cut from argument 0 on each call, so
 * they follow whatever list SetProcessArgs stored or ProcessArgs read on first use.
 */
#include "lib/runtime/util/process.h"

#include <mutex>

namespace hv::runtime {
namespace {

struct ArgsState {
  std::mutex mu;
  bool set = false;
  std::vector<std::string> args;
};

ArgsState& Args() {
  static ArgsState state;
  return state;
}

// Index just past the last path separator ("/" or "\"), or 0.
std::size_t BaseStart(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? 0 : pos + 1;
}

std::string ExecutablePath() {
  const auto& args = ProcessArgs();
  return args.empty() ? std::string() : args.front();
}

}  // namespace

void SetProcessArgs(int argc, char** argv) {
  auto list = platform::ArgsFromSystem(argc, argv);
  ArgsState& state = Args();
  std::lock_guard lock(state.mu);
  state.args = std::move(list);
  state.set = true;
}

const std::vector<std::string>& ProcessArgs() {
  ArgsState& state = Args();
  std::lock_guard lock(state.mu);
  if (!state.set) {
    state.args = platform::ArgsFromSystem(0, nullptr);
    state.set = true;
  }
  // The reference outlives the lock, so the list must not be set again while a caller still reads
  // it.
  return state.args;
}

std::string ProcessName() {
  const std::string path = ExecutablePath();
  return path.substr(BaseStart(path));
}

std::string InvocationPath() {
  const std::string path = ExecutablePath();
  std::size_t start = BaseStart(path);
  if (start == 0) return ".";
  // Drops the separator as well: "/opt/bin/tool" has its name at index 9 and gives "/opt/bin".
  std::string folder = path.substr(0, start - 1);
  // "/tool" lives in the root folder; "C:\tool.exe" in "C:\".
  if (folder.empty()) return path.substr(0, 1);
  // The separator is kept because "C:" alone means the current folder of that drive.
  if (folder.size() == 2 && folder[1] == ':') return path.substr(0, 3);
  return folder;
}

std::string Hostname(std::string_view fallback) {
  static std::mutex mu;
  static bool known = false;
  static std::string name;
  std::lock_guard lock(mu);
  if (!known) {
    std::string read;
    if (!platform::ReadHostname(read) || read.empty()) return std::string(fallback);
    name = std::move(read);
    known = true;
  }
  return name;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  std::string out(folder);
  // Either separator counts as present, so the root folders InvocationPath can return do not get a
  // second one.
  if (out.back() != '/' && out.back() != '\\') out.push_back(PathSeparator());
  out.append(name);
  return out;
}

}  // namespace hv::runtime
