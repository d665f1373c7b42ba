// Shared part of the child runners: reading the captured files.
#pragma once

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

inline std::filesystem::path CaptureFolder() {
  auto dir = std::filesystem::temp_directory_path() / "hv_test_app_child";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace hv::testing
