// Runs the built plugin as a child process and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace hv::testing {

struct ChildResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The plugin executable of this build (HV_BUILD_DIR, else the working folder).
std::string PluginPath();
// Runs program with args (plain words, no shell characters) through the system shell.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args);

}  // namespace hv::testing
