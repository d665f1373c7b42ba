// Locating and reading the echo-args stand-in program (tools/echo-args).
#pragma once

#include <string>
#include <vector>

#include "lib/util/env.h"

namespace hv::testing {

// The path of echo-args in the build folder named by HV_BUILD_DIR (set by ctest).
inline std::string EchoArgsPath() {
  std::string dir = util::LookupEnv("HV_BUILD_DIR").value_or(".");
#ifdef _WIN32
  // Under Wine the build folder arrives as a Unix path; drive Z: maps the Unix root.
  if (!dir.empty() && dir.front() == '/') dir = "Z:" + dir;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  return dir + "\\echo-args.exe";
#else
  return dir + "/echo-args";
#endif
}

// The bytes of one argument as echo-args writes them.
inline std::string EscapeBytes(const std::string& arg) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : arg) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// The standard output echo-args writes for these arguments.
inline std::string EchoedArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "arg:" + EscapeBytes(a) + "\n";
  return out;
}

// Sets an environment variable for the lifetime of the object, then removes it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) { util::SetEnv(name_, value).IgnoreError(); }
  ~ScopedEnv() { util::UnsetEnv(name_).IgnoreError(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};

// Arguments that break naive quoting: blanks, tabs, double quotes, back-slashes before
// quotes and at the end, empty text, line breaks, non-ASCII, PowerShell syntax.
inline std::vector<std::string> HostileArguments() {
  return {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "back\\slash",
      "trailing backslash \\",
      "\\\\server\\share\\",
      "before quote \\\" after",
      "two before quote \\\\\" end",
      "line\nbreak",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "get-vm -computername 'HV 01' -name 'a\"b\\c$(whoami)`;x'",
      "  leading and trailing  ",
  };
}

}  // namespace hv::testing
