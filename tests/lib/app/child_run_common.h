// Shared part of the child runners: reading the captured files.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hv::testing {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new folder for each child's captured output. Under Wine a child may leave a process behind
// that inherited its output handles (the desktop process Wine starts on first use of the
// shell), which keeps those files open after the child ended; the next child must not need them.
inline std::filesystem::path CaptureFolder() {
  static std::atomic<unsigned> next{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto dir = std::filesystem::temp_directory_path() /
             ("hv_test_app_child-" + std::to_string(stamp) + "-" + std::to_string(next++));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace hv::testing
