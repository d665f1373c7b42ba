/*
 * Resolves a program name to an existing file. A name with a colon or a slash is tested as it
 * stands; any other is joined to the absolute folders of PATH in order, and the first match wins.
 * Both ways use FindExecutable with the extensions read once per call.
 */
#include "lib/util/exec_path.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "lib/util/env.h"
#include "lib/util/strings.h"
#include "lib/util/win32/utf16.h"

namespace hv::util {
namespace {

// A folder with a matching name is refused, and a path whose attributes cannot be read counts as
// no file.
bool IsFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(win32::Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> Extensions() {
  std::vector<std::string> exts;
  std::string list = LookupEnv("PATHEXT").value_or("");
  std::size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string e = util::ToLowerAscii(list.substr(start, end - start));
    // Steps past the separator, and past the end after the last entry: for ".COM;.EXE" start goes
    // 0, 5, 10 and the loop ends.
    start = end + 1;
    if (e.empty()) continue;
    // An entry without its dot is accepted: "EXE" becomes ".exe".
    if (e[0] != '.') e = "." + e;
    exts.push_back(e);
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

bool HasListedExtension(const std::string& file, const std::vector<std::string>& exts) {
  // Searching for separators too keeps a dot in a folder name from counting: "C:\a.b\tool" stops
  // at the last backslash and has no extension.
  std::size_t dot = file.find_last_of(".\\/:");
  if (dot == std::string::npos || file[dot] != '.') return false;
  const std::string ext = util::ToLowerAscii(file.substr(dot));
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

// The file itself when it has a listed extension, else the file with each extension.
bool FindExecutable(const std::string& file, const std::vector<std::string>& exts, std::string& found) {
  if (HasListedExtension(file, exts) && IsFile(file)) {
    found = file;
    return true;
  }
  // The list order decides between files that differ only in extension. A name like "tool.v2" also
  // gets here and is tried as "tool.v2.exe".
  for (const auto& e : exts) {
    if (IsFile(file + e)) {
      found = file + e;
      return true;
    }
  }
  return false;
}

// "C:tool" and "\tool" are refused, as they depend on the current folder or drive.
bool IsAbsolute(const std::string& dir) {
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
      (dir[2] == '\\' || dir[2] == '/')) {
    return true;
  }
  return dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');  // UNC
}

}  // namespace

Result<std::string> LookPath(std::string_view file) {
  const std::string name(file);
  const std::vector<std::string> exts = Extensions();
  std::string found;
  if (name.find_first_of(":\\/") != std::string::npos) {
    if (FindExecutable(name, exts, found)) return found;
    return Error("exec: \"" + name + "\": executable file not found");
  }
  const std::string path = LookupEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    // Empty and relative entries would search the current folder: skipped.
    if (dir.empty() || !IsAbsolute(dir)) continue;
    std::string base = (dir.back() == '\\' || dir.back() == '/') ? dir + name : dir + "\\" + name;
    if (FindExecutable(base, exts, found)) return found;
  }
  return Error("exec: \"" + name + "\": executable file not found in %PATH%");
}

}  // namespace hv::util
