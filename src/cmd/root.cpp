/*
 * Decides from the parent process and the arguments whether to print a note, an error or the help,
 * or to hand over to the action. The constructor fills in every empty RootEnv member, so Execute
 * uses them without checks. Execute screens the options itself before CLI11 parses, so unknown
 * ones are reported in this file's own wording, and the action runs only once parsing has
 * succeeded.
 */
#include "src/cmd/root.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <thread>

#include "lib/runtime/util/process.h"
#include "lib/util/format.h"
#include "lib/util/std_streams.h"
#include "lib/util/strings.h"
#include "src/cmd/parent_process.h"
#include "src/cmd/serve.h"

namespace hv::cmd {
namespace {

// The message for an option this command does not define.
std::string UnknownOption(const std::string& arg) {
  // "--port=80" is reported as "unknown flag: --port"; without an equals sign find gives npos and
  // the whole argument is kept.
  if (arg.rfind("--", 0) == 0) return "unknown flag: " + arg.substr(0, arg.find('='));
  // "-xy" gives "unknown shorthand flag: 'x' in -xy"; the caller passes at least two characters,
  // so position 1 exists.
  return Sprintf("unknown shorthand flag: '%s' in %s", arg.substr(1, 1), arg);
}

}  // namespace

RootCommand::RootCommand(RootEnv env) : env_(std::move(env)) {
  if (!env_.action) env_.action = [](const std::vector<std::string>& args) { Serve(args); };
  if (!env_.parent_process_name) env_.parent_process_name = [] { return ParentProcessName(); };
  if (!env_.sleep) env_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!env_.exit) env_.exit = [](int status) { std::exit(status); };
  if (env_.out == nullptr) env_.out = &StdoutWriter();
  if (env_.err == nullptr) env_.err = &StderrWriter();
}

std::string RootCommand::Usage() const {
  return "Usage:\n  " + use_ + " [flags]\n  " + use_ + " CONFIG LOG-FILE INPUT-PIPE OUTPUT-PIPE LOG-PIPE\n\n" +
         std::string(kArgumentsHelp) + "\nFlags:\n  -h, --help   help for " + use_ + "\n";
}

std::string RootCommand::Help() const { return long_ + "\n\n" + Usage(); }

Error RootCommand::Execute(const std::vector<std::string>& os_args) const {
  if (util::EqualFoldAscii(env_.parent_process_name(), "explorer.exe")) {
    (void)env_.out->Write(kMousetrapText);
    env_.sleep(kMousetrapDelay);
    env_.exit(1);
    return Error("started from the Windows shell");  // only when exit is replaced
  }

  // The parser: no options but the help flag; every argument is a positional one.
  CLI::App cli(long_, use_);
  cli.set_help_flag("-h,--help", "help for " + use_);
  std::vector<std::string> positional;
  cli.add_option("args", positional, "arguments");
  cli.allow_extras(false);

  std::vector<std::string> args;
  // Skips the program path; the guard keeps begin() + 1 valid when the list is empty.
  if (!os_args.empty()) args.assign(os_args.begin() + 1, os_args.end());
  // Unknown options are named the way the agent's operators know them; the help flag wins
  // wherever it stands.
  std::string unknown;
  bool help = false;
  for (const std::string& a : args) {
    if (a == "--") break;
    // A lone "-" is too short to be an option and is left to the parser as a positional argument.
    if (a.size() < 2 || a[0] != '-') continue;
    const std::string name = a.substr(0, a.find('='));
    if (name == "-h" || name == "--help") {
      help = true;
    } else if (unknown.empty()) {
      unknown = UnknownOption(a);
    }
  }
  if (!unknown.empty()) {
    (void)env_.err->Write("Error: " + unknown + "\n" + Usage() + "\n");
    return Error(unknown);
  }
  if (help) return env_.out->Write(Help());

  // CLI11's vector overload of parse takes arguments from the back, so they are handed over last
  // first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    cli.parse(reversed);
  } catch (const CLI::Error& e) {
    const std::string message = e.what();
    (void)env_.err->Write("Error: " + message + "\n" + Usage() + "\n");
    return Error(message);
  }
  // The action gets the full list, program path included; the parsed positional values serve only
  // to validate the line.
  env_.action(os_args);
  return {};
}

RootCommand RootCMD(RootEnv env) { return RootCommand(std::move(env)); }

Error Run(const std::vector<std::string>& positional) {
  (void)positional;
  return RootCMD().Execute(runtime::ProcessArgs());
}

}  // namespace hv::cmd
