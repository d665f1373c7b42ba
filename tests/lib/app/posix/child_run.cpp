/*
 * Runs the plugin through the POSIX shell with both output streams sent to files in a fresh
 * folder, then reads them back once the shell has returned.
 */
#include "tests/lib/app/child_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "tests/lib/app/child_run_common.h"

namespace hv::testing {

std::string PluginPath() {
  const char* dir = std::getenv("HV_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/hyperv-plugin";
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
  const auto dir = CaptureFolder();
  const auto out = dir / "out.txt";
  const auto err = dir / "err.txt";
  std::string cmd = "'" + program + "'";
  // Single quotes keep spaces and $ literal; a single quote inside a word would end the quoting.
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(cmd.c_str());
  ChildResult r;
  // system() returns a wait status, not an exit code: on Linux, exit code 1 arrives as 256.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  std::error_code ignored;  // a file still held open stays behind in the temporary folder
  std::filesystem::remove_all(dir, ignored);
  return r;
}

}  // namespace hv::testing
