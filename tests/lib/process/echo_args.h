// Locating and reading the echo-args stand-in program (tools/echo-args).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/util/env.h"
#include "tests/support/programs.h"

namespace hv::testing {

// The path of echo-args in the build folder named by HV_BUILD_DIR (set by ctest).
inline std::string EchoArgsPath() { return ProgramPath("echo-args"); }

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

// Arguments that break naive quoting (blanks, tabs, double quotes, back-slashes before
// quotes and at the end, empty text, line breaks, control bytes, non-ASCII, PowerShell
// syntax), each with the line echo-args writes when it arrives unchanged: "arg:" and its
// bytes, every byte outside printable ASCII and the back-slash as \xHH. The lines are written
// out here rather than computed, so that a fault in echo-args's own escaping shows.
struct EchoCase {
  std::string arg;
  std::string line;
};

inline const std::vector<EchoCase>& HostileArgumentCases() {
  static const std::vector<EchoCase> cases = {
      {"plain", "arg:plain"},
      {"", "arg:"},
      {"two words", "arg:two words"},
      {"tab\there", "arg:tab\\x09here"},
      {"say \"hi\"", "arg:say \"hi\""},
      {"\"", "arg:\""},
      {"back\\slash", "arg:back\\x5Cslash"},
      {"trailing backslash \\", "arg:trailing backslash \\x5C"},
      {"\\\\server\\share\\", "arg:\\x5C\\x5Cserver\\x5Cshare\\x5C"},
      {"before quote \\\" after", "arg:before quote \\x5C\" after"},
      {"two before quote \\\\\" end", "arg:two before quote \\x5C\\x5C\" end"},
      {"line\nbreak", "arg:line\\x0Abreak"},
      {"ctl\x01 del\x7F tilde~", "arg:ctl\\x01 del\\x7F tilde~"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "arg:caf\\xC3\\xA9 \\xE6\\x97\\xA5\\xE6\\x9C\\xAC \\xF0\\x9F\\x98\\x80"},
      {"get-vm -computername 'HV 01' -name 'a\"b\\c$(whoami)`;x'",
       "arg:get-vm -computername 'HV 01' -name 'a\"b\\x5Cc$(whoami)`;x'"},
      {"  leading and trailing  ", "arg:  leading and trailing  "},
  };
  return cases;
}

inline std::vector<std::string> HostileArguments() {
  std::vector<std::string> out;
  for (const EchoCase& c : HostileArgumentCases()) out.push_back(c.arg);
  return out;
}

// The standard output echo-args writes for these arguments: a hostile argument's line from
// the table above; any other argument must be printable ASCII without a back-slash, which
// echo-args writes as it stands.
inline std::string EchoedArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    const auto& cases = HostileArgumentCases();
    const auto known = std::find_if(cases.begin(), cases.end(), [&](const EchoCase& c) { return c.arg == a; });
    if (known != cases.end()) {
      out += known->line + "\n";
      continue;
    }
    const bool plain = std::all_of(a.begin(), a.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
    if (!plain) ADD_FAILURE() << "no echoed line known for the argument: " << a;
    out += "arg:" + a + "\n";
  }
  return out;
}

}  // namespace hv::testing
