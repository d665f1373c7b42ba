// A stand-in for Windows PowerShell with the Hyper-V module, for the simulated host. It is
// installed as "powershell.exe" and found through the executable search path like the real
// one. It understands the commands the plugin writes:
//
//   get-vm     -computername '<host>' -name '<vm>'
//   start-vm | resume-vm | stop-vm | suspend-vm | restart-vm
//              -computername '<host>' -name '<vm>' [-force] -passthru
//
// Names are PowerShell literal strings ('' for a quote inside) and the name is a wildcard
// pattern (* ? [...], ` escapes the next character), as with the real cmdlets. Anything else
// is refused the way PowerShell refuses it. Power-state changes are kept in the simulated
// host's state file (HYPERV_SIM_STATE), so the plugin's next report shows them.
// HYPERV_SIM_PROMPT=1 makes stop-vm and restart-vm without -force refuse to prompt, as they
// do for a guest without the shutdown integration service.
// HYPERV_SIM_POWERSHELL_HANG=<file> makes every command hang as a stuck cmdlet does: the
// stand-in writes its process id to <file> (so a test can check it was ended) and never ends.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/util/process.h"
#include "lib/util/env.h"
#include "lib/util/strings.h"
#include "sim/host.h"
#include "sim/vm_state.h"

#ifdef _WIN32
#include <process.h>
#define HV_GETPID _getpid
#else
#include <unistd.h>
#define HV_GETPID getpid
#endif

namespace {

using hv::sim::Host;

// Codes compared with EnabledState and stored in the state file. The code below also reads 32768
// as paused and 32769 as saved, but no command sets those two.
constexpr int kRunning = 2;
constexpr int kOff = 3;
constexpr int kSaved = 6;
constexpr int kPaused = 9;

// Returns 1 so that a caller can pass the failure straight on as the exit status.
int Fail(const std::string& text) {
  std::cerr << text << "\n";
  return 1;
}

struct Token {
  std::string text;
  // Run needs this to tell the parameter -name from the quoted text '-name', which it refuses as a
  // positional argument.
  bool literal = false;  // a quoted string
};

// Splits a command into words and single-quoted literals.
std::optional<std::vector<Token>> Tokenize(std::string_view command, std::string& error) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < command.size()) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // A literal may be empty: '' yields a token with no text, which still counts as a value for
    // -name.
    if (c == '\'') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= command.size()) {
          error = "The string is missing the terminator: '.";
          return std::nullopt;
        }
        if (command[i] == '\'') {
          // The doubled quote has to be tested before the closing one. In 'it''s' the second quote
          // is followed by a third, so one quote is kept and the literal goes on to give it's.
          if (i + 1 < command.size() && command[i + 1] == '\'') {
            value.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(command[i++]);
      }
      tokens.push_back({value, true});
      continue;
    }
    // Nothing is evaluated here, so a token that starts with a variable, a subexpression, a pipe
    // or the like ends the parse with an error.
    if (c == '"' || c == '$' || c == '`' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')') {
      error = std::string("Unexpected token '") + c + "' in expression or statement.";
      return std::nullopt;
    }
    // The first character is neither a blank nor a quote, so the word gets at least one character
    // and the outer loop always advances. A quote ends the word: -name'vm1' becomes the word -name
    // and the literal vm1.
    std::string word;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t' && command[i] != '\'') word.push_back(command[i++]);
    tokens.push_back({word, false});
  }
  return tokens;
}

// PowerShell wildcard matching without regard to case; ` escapes the next character.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // Each call handles one pattern element and recurses on the rest. The pattern has to cover the
  // whole text, so "web" does not match "web01" but "web*" does.
  if (pattern.empty()) return text.empty();
  const char p = pattern[0];
  if (p == '*') {
    // Tries every tail of the text, the empty one included (k equal to the size), so "vm*" also
    // matches plain "vm".
    for (std::size_t k = 0; k <= text.size(); ++k) {
      if (WildcardMatch(pattern.substr(1), text.substr(k))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (p == '?') return WildcardMatch(pattern.substr(1), text.substr(1));
  if (p == '[') {
    const auto close = pattern.find(']', 1);
    // A set without its closing bracket matches nothing; it is not taken as a literal bracket.
    if (close == std::string_view::npos) return false;
    const std::string set = hv::util::ToLowerAscii(pattern.substr(1, close - 1));
    const char t = hv::util::ToLowerAscii(text.substr(0, 1))[0];
    bool hit = false;
    for (std::size_t k = 0; k < set.size(); ++k) {
      // In "a-c1" the first step tests the range a to c and skips to the 1, which is then compared
      // alone. A dash at the end, as in "a-", has no upper bound after it and is compared as
      // itself.
      if (k + 2 < set.size() && set[k + 1] == '-') {
        hit = hit || (t >= set[k] && t <= set[k + 2]);
        k += 2;
      } else {
        hit = hit || t == set[k];
      }
    }
    return hit && WildcardMatch(pattern.substr(close + 1), text.substr(1));
  }
  std::string_view rest = pattern.substr(1);
  char literal = p;
  // An escaped character is compared literally, so "`*" matches only a star. A back-quote that
  // ends the pattern stands for itself.
  if (p == '`' && !rest.empty()) {
    literal = rest[0];
    rest = rest.substr(1);
  }
  return hv::util::ToLowerAscii(std::string_view(&literal, 1)) == hv::util::ToLowerAscii(text.substr(0, 1)) && WildcardMatch(rest, text.substr(1));
}

struct Vm {
  std::string id;
  std::string name;
  int state = kOff;
};

// Prefers the v2 namespace and falls back to the older one. A missing namespace, class or property
// gives an empty list, which Run then reports as a machine that was not found.
std::vector<Vm> ListVms(const Host& host) {
  std::vector<Vm> vms;
  const auto* ns = host.FindNamespace(R"(root\virtualization\v2)");
  if (!ns) ns = host.FindNamespace(R"(root\virtualization)");
  if (!ns) return vms;
  const auto* cls = ns->FindClass("Msvm_ComputerSystem");
  if (!cls) return vms;
  // Name holds the identifier that keys the state file; ElementName holds the display name that
  // the -name pattern is matched against.
  const auto id_at = cls->PropertyIndex("Name");
  const auto name_at = cls->PropertyIndex("ElementName");
  const auto state_at = cls->PropertyIndex("EnabledState");
  const auto caption_at = cls->PropertyIndex("Caption");
  if (!id_at || !name_at || !state_at || !caption_at) return vms;
  for (const auto& row : cls->instances) {
    // Msvm_ComputerSystem also has a row for the host itself, which must not be listed or switched
    // off.
    if (row[*caption_at].text != "Virtual Machine") continue;
    const auto& state = row[*state_at];
    // The state may be held as a signed, unsigned or text value; a value of another kind leaves
    // the machine counted as off.
    int value = kOff;
    if (state.kind == hv::wmi::Value::Kind::kInt) value = static_cast<int>(state.integer);
    if (state.kind == hv::wmi::Value::Kind::kUInt) value = static_cast<int>(state.unsigned_integer);
    if (state.kind == hv::wmi::Value::Kind::kString) value = std::atoi(state.text.c_str());
    vms.push_back({row[*id_at].text, row[*name_at].text, value});
  }
  return vms;
}

std::string StateWord(int state) {
  switch (state) {
    case kRunning: return "Running";
    case kOff: return "Off";
    case kSaved: case 32769: return "Saved";
    case kPaused: case 32768: return "Paused";
    default: return "Other";
  }
}

void PrintTable(const std::vector<Vm>& vms) {
  // Starts at 4, the length of the header "Name", so short machine names do not break the
  // alignment.
  std::size_t name_w = 4;
  for (const auto& vm : vms) name_w = std::max(name_w, vm.name.size());
  auto pad = [](std::string s, std::size_t w) {
    // Only ever lengthens: a text longer than the column is kept whole.
    s.resize(std::max(w, s.size()), ' ');
    return s;
  };
  std::cout << "\n" << pad("Name", name_w) << " State   CPUUsage(%) MemoryAssigned(M) Status             Version\n"
            << pad("----", name_w) << " -----   ----------- ----------------- ------             -------\n";
  for (const auto& vm : vms) {
    // The widths 7, 11 and 17 follow the header texts above. The processor and memory figures are
    // fixed and depend only on whether the machine runs.
    std::cout << pad(vm.name, name_w) << " " << pad(StateWord(vm.state), 7) << " "
              << pad(vm.state == kRunning ? "2" : "0", 11) << " " << pad(vm.state == kRunning ? "4096" : "0", 17)
              << " Operating normally 9.0\n";
  }
  std::cout << "\n";
}

int Run(const std::vector<std::string>& args) {
  // PowerShell joins the arguments after its own options into one command.
  std::string command;
  for (const auto& a : args) {
    // The options are dropped only ahead of the command; once it has begun, the same words are
    // kept and parsed as parameters. Joining with one blank also restores a quoted name that was
    // split over two arguments.
    if (command.empty() && (hv::util::ToLowerAscii(a) == "-noprofile" || hv::util::ToLowerAscii(a) == "-noninteractive")) continue;
    if (!command.empty()) command.push_back(' ');
    command += a;
  }
  std::string error;
  auto tokens = Tokenize(command, error);
  if (!tokens) return Fail("ParserError: " + error);
  if (tokens->empty()) return 0;

  const std::string cmdlet = hv::util::ToLowerAscii((*tokens)[0].text);
  static const char* const kCmdlets[] = {"get-vm", "start-vm", "resume-vm", "stop-vm", "suspend-vm", "restart-vm"};
  bool known = false;
  for (const char* c : kCmdlets) known = known || cmdlet == c;
  // A quoted first token is a string to PowerShell, not a command, so 'get-vm' in quotes is
  // refused.
  if (!known || (*tokens)[0].literal) {
    return Fail("The term '" + (*tokens)[0].text +
                "' is not recognized as the name of a cmdlet, function, script file, or operable program.");
  }

  std::optional<std::string> computer, name;
  bool force = false, passthru = false;
  for (std::size_t k = 1; k < tokens->size(); ++k) {
    const Token& t = (*tokens)[k];
    const std::string p = hv::util::ToLowerAscii(t.text);
    if (t.literal || p.empty() || p[0] != '-') return Fail(cmdlet + " : A positional parameter cannot be found that accepts argument '" + t.text + "'.");
    if (p == "-computername" || p == "-name") {
      // The value is taken as it stands, quoted or bare, and the index moves past it so that the
      // loop does not read it as a parameter. When a parameter is repeated, the last value wins.
      if (k + 1 >= tokens->size()) return Fail(cmdlet + " : Missing an argument for parameter '" + t.text.substr(1) + "'.");
      (p == "-name" ? name : computer) = (*tokens)[++k].text;
    } else if (p == "-force" && cmdlet != "get-vm") {
      force = true;
    } else if (p == "-passthru" && cmdlet != "get-vm") {
      passthru = true;
    } else {
      return Fail(cmdlet + " : A parameter cannot be found that matches parameter name '" + t.text.substr(1) + "'.");
    }
  }
  if (!name) return Fail(cmdlet + " : Cannot process command because of one or more missing mandatory parameters: Name.");

  // The host is loaded only after the command has parsed, so syntax errors are reported first.
  auto host = hv::sim::CurrentHost();
  if (!host.ok()) return Fail(cmdlet + " : " + host.error().Text());
  if (computer && hv::util::ToLowerAscii(*computer) != hv::util::ToLowerAscii((*host)->host_name()) && hv::util::ToLowerAscii(*computer) != "localhost" && *computer != ".") {
    return Fail(cmdlet + " : Failed to connect to computer '" + *computer + "'. The RPC server is unavailable.");
  }
  std::vector<Vm> matched;
  for (const auto& vm : ListVms(**host)) {
    // A pattern can select several machines, and the chosen command then applies to each of them.
    if (WildcardMatch(*name, vm.name)) matched.push_back(vm);
  }
  if (matched.empty()) {
    return Fail(cmdlet + " : Hyper-V was unable to find a virtual machine with name \"" + *name + "\".");
  }
  // Listing ends here, before the state file path is looked up, so get-vm does not fail when that
  // path is unset.
  if (cmdlet == "get-vm") {
    PrintTable(matched);
    return 0;
  }

  const bool prompts = hv::util::LookupEnv("HYPERV_SIM_PROMPT").value_or("") == "1";
  if (!force && prompts && (cmdlet == "stop-vm" || cmdlet == "restart-vm")) {
    return Fail(cmdlet + " : Windows PowerShell is in NonInteractive mode. Read and Prompt functionality is not available.");
  }
  const auto state_file = hv::sim::StateFilePath();
  if (!state_file) return Fail(cmdlet + " : the simulated host keeps no power states: HYPERV_SIM_STATE is not set.");
  // The whole map is read and later written back, so entries of machines that were not matched are
  // kept.
  auto states = hv::sim::ReadVmStates(*state_file);
  if (!states.ok()) return Fail(cmdlet + " : " + states.error().Text());

  // Changes stay in memory until the loop has ended, so one refusal leaves the file untouched for
  // all. With suspend-vm on "web*", web1 running (2) and web2 off (3), web1 is set to 9, web2
  // fails, and nothing is written.
  for (auto& vm : matched) {
    int next = vm.state;
    if (cmdlet == "start-vm") {
      // A paused machine has to go through resume-vm; starting one that already runs succeeds and
      // leaves it running.
      if (vm.state == kPaused || vm.state == 32768) return Fail(cmdlet + " : '" + vm.name + "' failed to change state. The operation cannot be performed while the object is in its current state.");
      next = kRunning;
    } else if (cmdlet == "resume-vm") {
      if (vm.state != kPaused && vm.state != 32768) return Fail(cmdlet + " : The operation cannot be performed while the virtual machine is in its current state.");
      next = kRunning;
    } else if (cmdlet == "stop-vm") {
      // Accepted from any state, so stopping a machine that is already off succeeds.
      next = kOff;
    } else if (cmdlet == "suspend-vm") {
      if (vm.state != kRunning) return Fail(cmdlet + " : The operation cannot be performed while the virtual machine is in its current state.");
      next = kPaused;
    } else if (cmdlet == "restart-vm") {
      if (vm.state != kRunning) return Fail(cmdlet + " : The operation cannot be performed while the virtual machine is in its current state.");
      next = kRunning;
    }
    // Updates the entry in matched too, since the -passthru table is printed from it.
    vm.state = next;
    (*states)[vm.id] = next;
  }
  // Saved before printing, so the table appears only for states that were stored.
  if (hv::Error err = hv::sim::WriteVmStates(*state_file, *states); !err.ok()) return Fail(cmdlet + " : " + err.Text());
  if (passthru) PrintTable(matched);
  return 0;
}

// Never returns: writes the process id to `pid_file`, then waits for good.
[[noreturn]] void Hang(const std::string& pid_file) {
  {
    // The inner block closes the file before the wait; otherwise the process id could stay in the
    // stream's buffer and never reach a waiting test.
    std::ofstream out(pid_file, std::ios::trunc);
    out << HV_GETPID() << "\n";
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  hv::runtime::SetProcessArgs(argc, argv);
  // Checked before the command is parsed, so even an invalid command hangs. An empty value counts
  // as unset.
  if (auto hang = hv::util::LookupEnv("HYPERV_SIM_POWERSHELL_HANG"); hang && !hang->empty()) Hang(*hang);
  const auto& all = hv::runtime::ProcessArgs();
  // Skips the program name, which relies on the argument list holding at least that entry.
  return Run(std::vector<std::string>(all.begin() + 1, all.end()));
}
