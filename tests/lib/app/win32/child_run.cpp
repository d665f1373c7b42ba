#include "tests/lib/app/child_run.h"

#include <cstdlib>

#include "tests/lib/app/child_run_common.h"

namespace hv::testing {
namespace {

// A Unix path handed in by the test driver names the same file on Wine's Z: drive.
std::string WindowsPath(std::string p) {
  if (!p.empty() && p.front() == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

}  // namespace

std::string PluginPath() {
  const char* dir = std::getenv("HV_BUILD_DIR");
  return WindowsPath(std::string(dir != nullptr ? dir : ".") + "/hyperv-plugin.exe");
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args) {
  const auto dir = CaptureFolder();
  const auto out = dir / "out.txt";
  const auto err = dir / "err.txt";
  std::string cmd = "\"" + program + "\"";
  for (const auto& a : args) cmd += " \"" + a + "\"";
  cmd += " >\"" + out.string() + "\" 2>\"" + err.string() + "\"";
  // cmd.exe /c drops the outer quotes of a line that starts with one.
  const int status = std::system(("\"" + cmd + "\"").c_str());
  ChildResult r;
  r.status = status;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  std::error_code ignored;  // a file still held open stays behind in the temporary folder
  std::filesystem::remove_all(dir, ignored);
  return r;
}

}  // namespace hv::testing
