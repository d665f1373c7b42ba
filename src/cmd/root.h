// The root command of the plugin: "hyperv-plugin", no options of its own, any number of
// arguments; its action is serve.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::cmd {

// What the root command touches outside itself. Empty members take the process's own:
// Serve over the process arguments, the real parent process, a real sleep, std::exit,
// standard output and standard error.
struct RootEnv {
  std::function<void(const std::vector<std::string>& os_args)> action;
  std::function<std::string()> parent_process_name;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(int status)> exit;
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;
};

// The five arguments, as the help texts of both command-line layers list them.
inline constexpr std::string_view kArgumentsHelp =
    "Arguments (the monitoring agent passes all five; later ones are ignored):\n"
    "  CONFIG       the configuration file: JSON in UTF-8, without a byte-order mark\n"
    "  LOG-FILE     a log file path, kept in the configuration; the plugin writes no log file,\n"
    "               its records go to LOG-PIPE\n"
    "  INPUT-PIPE   the pipe the plugin serves requests on, \\\\.\\pipe\\NAME\n"
    "  OUTPUT-PIPE  the agent's pipe the plugin posts its reports to\n"
    "  LOG-PIPE     the agent's pipe the plugin writes its log records to; it must be served\n"
    "               when the plugin starts, or the plugin ends with status 1\n"
    "The plugin runs until it gets the shutdown request or an interrupt, then ends with status 1.\n"
    "\"hyperv-plugin Version\" prints the version record.\n";

// Shown when the plugin was started by double-click from the Windows shell.
inline constexpr std::string_view kMousetrapText =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
inline constexpr std::chrono::seconds kMousetrapDelay{5};

class RootCommand {
 public:
  explicit RootCommand(RootEnv env);

  const std::string& Use() const { return use_; }
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  std::string Usage() const;  // "Usage:" section and the option list
  std::string Help() const;   // the long text, then the usage

  // Runs over os_args (element 0 is the program path):
  //   - parent process "explorer.exe": prints the note, waits 5 s, exits with status 1;
  //   - -h/--help anywhere (before "--"): prints the help to out; no error;
  //   - any other argument beginning with "-" (before "--"): "Error: <message>" and the
  //     usage on err; the message is returned as the error;
  //   - otherwise the action runs with os_args; no error.
  Error Execute(const std::vector<std::string>& os_args) const;

 private:
  RootEnv env_;
  std::string use_ = "hyperv-plugin";
  std::string short_ = "The Brivanta Hyper-V plugin";
  std::string long_ = "The Brivanta Hyper-V plugin.";
};

// The root command with the given environment (defaults filled in).
RootCommand RootCMD(RootEnv env = {});

// The run function handed to the outer command-line layer: builds the root command and
// executes it over the process argument list; positional (what the outer layer left) is
// not used, as the root command reads the whole list.
Error Run(const std::vector<std::string>& positional);

}  // namespace hv::cmd
