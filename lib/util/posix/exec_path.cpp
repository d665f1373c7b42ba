/*
 * Resolves a program name to a path: a name holding a slash is tested as given, any other is tried
 * in the absolute PATH folders from left to right, and the first regular file with an execute bit
 * wins.
 */
#include "lib/util/exec_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/util/env.h"

namespace hv::util {
namespace {

bool IsExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view file) {
  const std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (IsExecutable(name)) return name;
    return Error("exec: \"" + name + "\": executable file not found");
  }
  const std::string path = LookupEnv("PATH").value_or("");
  std::size_t start = 0;
  // With "/bin:/usr/bin" (13 characters) start goes 0, 5, 14 and the loop ends; an unset PATH
  // gives one empty entry, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would search the current folder: skipped.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return Error("exec: \"" + name + "\": executable file not found in $PATH");
}

}  // namespace hv::util
