// Locating the programs of the build (the plugin, agent-sim, the stand-ins) from a test.
#pragma once

#include <string>

#include "lib/util/env.h"

namespace hv::testing {

// The build folder named by HV_BUILD_DIR (set by ctest), in the form this system opens.
inline std::string BuildDir() {
  std::string dir = util::LookupEnv("HV_BUILD_DIR").value_or(".");
#ifdef _WIN32
  // Under Wine the build folder arrives as a Unix path; drive Z: maps the Unix root.
  if (!dir.empty() && dir.front() == '/') dir = "Z:" + dir;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
#endif
  return dir;
}

// The path of a program built from tools/<name> or the plugin itself.
inline std::string ProgramPath(const std::string& name) {
#ifdef _WIN32
  return BuildDir() + "\\" + name + ".exe";
#else
  return BuildDir() + "/" + name;
#endif
}

}  // namespace hv::testing
