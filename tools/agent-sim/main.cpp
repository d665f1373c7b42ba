// agent-sim: a small stand-in for the monitoring agent. It serves the log and output pipes,
// launches the plugin with a configuration and the five arguments, prints the log records
// and posts that arrive, sends requests on the input pipe and stops the plugin with the
// shutdown request.
//
//   agent-sim demo                       the built-in demo: launch, requests, broadcasts, stop
//   agent-sim run --config cfg.json --duration 30 --request /version
//   agent-sim request /version --pipe '\\.\pipe\hyperv-in'
//   agent-sim demo --format table        the records as tables
//   agent-sim config                     print the demo configuration
//   agent-sim compare-modes --plugin brivanta-hyperv-plugin.exe   do both collection modes
//                                        answer the same on this host?

#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/runtime/util/process.h"
#include "tools/agent-sim/agent.h"
#include "tools/agent-sim/compare_modes.h"
#include "tools/agent-sim/interrupt.h"
#include "tools/agent-sim/tables.h"
#include "tools/agent-sim/terminal.h"

namespace {

using hv::agentsim::Options;

// Shown as the footer of both run and demo. The text repeats facts that the code holds elsewhere,
// such as the 5 s of kInterruptGrace in plugin_stop.h, so a change there has to be made here by
// hand too. It is a raw string: quotes and backslashes need no escape, but a closing parenthesis
// directly followed by a double quote would end it.
constexpr const char* kRunFooter = R"(REQUESTS (--request, in the order given, once the plugin's input pipe answers):
  PATH [BODY]      a request path ("/hyperv/version"), optionally a blank and a body
  @NAME [BODY]     the path the configuration gives a route under PluginPath: @version, @processes,
                   @inventory, @relations, @performance, @performancecounter, @shutdown, @reload, @action
                   (a power action's body is Base64 of its JSON record)
  &REQUEST         sent in the background; its answer is printed when it comes
  !sleep LENGTH    waits: milliseconds ("!sleep 500") or with a unit ("!sleep 300s", "!sleep 2m")
  !interrupt       interrupts the plugin as Ctrl+C would; it ends after serving one more request
  !config TEXT     replaces the plugin's configuration file with TEXT (then try @reload)

THE END OF A RUN: after the requests and --duration the plugin is stopped as --stop says. A plugin that
was stopped always ends with status 1 and writes "server listener and pipes has been closed" on standard
error: that is its normal end. A plugin that ends before it is asked to (a configuration it refuses, a
log pipe it cannot reach) is reported at once with its status and its last line on standard error, and
the remaining requests are not sent. Ctrl+C (or SIGTERM) stops the plugin too: the shutdown request,
then a kill if it has not ended within 5 s.

EXIT STATUS: 0 every request was answered and the plugin ended when asked; 1 a request or the stop
failed, or the plugin ended before it was asked to; 2 the command line or the --config file is
unusable; 130 agent-sim was interrupted.)";

// Shared by run and demo, which differ only in the defaults of their Options. The options come by
// value so that they can be moved into the agent, and what Run returns becomes the exit status.
int RunCommand(Options options) {
  hv::agentsim::Agent agent(std::move(options));
  return agent.Run();
}

}  // namespace

int main(int argc, char** argv) {
  hv::runtime::SetProcessArgs(argc, argv);
  CLI::App app{"agent-sim: drives hyperv-plugin the way the monitoring agent does"};
  // Exactly one subcommand must be given; the chain of tests at the end of main relies on it.
  app.require_subcommand(1);
  app.allow_windows_style_options(false);  // request paths begin with "/"

  Options run_options;
  // Binds each option to a field of o by reference, and the fields are written only when the
  // command line is parsed. So o must live until then, and two commands need two Options objects.
  // Defaults must be in o before the call, because capture_default_str copies the current value
  // into the help text.
  auto add_run_options = [](CLI::App* cmd, Options& o) {
    cmd->add_option("--plugin", o.plugin, "plugin executable (default: hyperv-plugin beside agent-sim)");
    cmd->add_option("--config", o.config,
                    "plugin configuration file, passed to the plugin as a copy; it must exist (default: the built-in "
                    "demo configuration, which \"agent-sim config --out FILE\" writes)");
    cmd->add_option("--pipe-prefix", o.pipe_prefix,
                    "prefix of the three pipe names PREFIX-in, PREFIX-out, PREFIX-log (default: hyperv-plugin-<a "
                    "number of this run>)");
    // Keeps the status to three digits, as an HTTP status line needs.
    cmd->add_option("--post-status", o.post_status, "status the agent answers posts with")
        ->check(CLI::Range(100, 999))
        ->capture_default_str();
    // IsMember refuses other words while parsing, so the agent gets one of the listed strings. A
    // new format has to be added to this set as well as to the code that handles it; the same goes
    // for the modes and stop methods below.
    cmd->add_option("--format", o.format,
                    "how answers and posts are printed: summary (posts cut short), raw (whole JSON) or table")
        ->check(CLI::IsMember({"summary", "raw", "table"}))
        ->capture_default_str();
    // A negative length is refused here. 0 means the stop follows directly after the requests.
    cmd->add_option("--duration", o.duration_s,
                    "seconds to keep the plugin running after the requests, before it is stopped (the broadcasts "
                    "come on their intervals meanwhile)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // A list given on the command line replaces the one already in o: "demo --request @version"
    // sends that one request and none of the demo's six.
    cmd->add_option("--request", o.requests, "a request sent once the plugin serves, in order (repeatable; see REQUESTS)");
    cmd->add_option("--request-body", o.request_body, "body of the requests given with --request without one");
    cmd->add_option("--env", o.env, "NAME=VALUE added to the plugin's environment (repeatable)");
    cmd->add_flag("--no-shutdown", o.no_shutdown, "leave the plugin running at the end (it is killed)");
    cmd->add_flag("--quiet-log", o.quiet_log, "do not print the plugin's log records");
    cmd->add_option("--output-mode", o.output_mode,
                    "the output pipe: answer, absent, garbage (bytes that are not HTTP) or hang (never answers)")
        ->check(CLI::IsMember({"answer", "absent", "garbage", "hang"}))
        ->capture_default_str();
    cmd->add_option("--log-mode", o.log_mode, "the log pipe: read, close (at once) or stall (never reads)")
        ->check(CLI::IsMember({"read", "close", "stall"}))
        ->capture_default_str();
    cmd->add_flag("--no-powershell", o.no_powershell, "do not put the stand-in powershell.exe on the search path");
    cmd->add_option("--stop", o.stop,
                    "how the plugin is stopped at the end: shutdown (the request), interrupt (then one version "
                    "request, which the plugin serves before it ends), kill, or wait (until it ends by itself)")
        ->check(CLI::IsMember({"shutdown", "interrupt", "kill", "wait"}))
        ->capture_default_str();
    cmd->footer(kRunFooter);
  };
  auto* run = app.add_subcommand("run", "launch the plugin and act as its agent");
  add_run_options(run, run_options);

  Options demo_options;
  // Set before add_run_options is called, so that the help of demo shows 12 as its default
  // duration.
  demo_options.duration_s = 12;
  // Aliases rather than paths, so the demo still works with a --config file that names its routes
  // differently.
  demo_options.requests = {"@version", "@processes", "@inventory", "@relations", "@performance", "@performancecounter"};
  auto* demo = app.add_subcommand("demo", "the built-in demo: the simulated host with the demo configuration");
  add_run_options(demo, demo_options);

  std::string req_path;
  // By the PREFIX-in rule this is the input pipe of a plugin started with --pipe-prefix
  // hyperv-plugin. The default prefix of run holds a number, so a plugin started without the
  // option has to be reached with --pipe.
  std::string req_pipe = R"(\\.\pipe\hyperv-plugin-in)";
  std::string req_body;
  // 0 or less sends the request once and prints the answer; a positive count measures the round
  // trips instead.
  int req_repeat = 0;
  auto* request = app.add_subcommand("request", "send one request on the plugin's input pipe and print the answer");
  request->add_option("path", req_path, "request path")->required();
  request->add_option("--pipe", req_pipe, "the plugin's input pipe")->capture_default_str();
  request->add_option("--body", req_body, "request body");
  request->add_option("--repeat", req_repeat, "send the request this many times and print the median round trip");
  std::string req_format = "raw";
  request->add_option("--format", req_format, "how the answer is printed: raw or table")
      ->check(CLI::IsMember({"raw", "table"}))
      ->capture_default_str();

  auto* config = app.add_subcommand("config", "print the demo configuration (a starting point for your own)");
  // Empty means standard output.
  std::string config_out;
  config->add_option("--out", config_out,
                     "write it to this file (UTF-8) instead of standard output; on Windows PowerShell use this "
                     "rather than \">\", which writes UTF-16, which the plugin refuses");

  hv::agentsim::CompareOptions compare_options;
  auto* compare = app.add_subcommand(
      "compare-modes", "check once on a host that both collection modes (perVM, bulk) give the same answers");
  // Repeats the exit statuses declared in compare_modes.h, so both have to change together.
  compare->footer(
      "Runs the plugin once with collectionMode perVM and once with bulk (the configuration otherwise the same), asks\n"
      "each for the inventory and the relations and says whether the bytes of each answer agree; where they do not,\n"
      "it prints the first difference. Then one more perVM run tells values that change between any two runs\n"
      "(a machine's uptime, a growing disk) from differences of the mode; those are listed, not counted.\n"
      "Exit status: 0 every answer agrees; 1 the modes differ: set \"collectionMode\": \"perVM\" in the plugin's\n"
      "configuration and report the output; 2 a run failed (the reason is printed; nothing was compared);\n"
      "3 the host changed between the runs so that no verdict is possible: run it again.");
  compare->add_option("--plugin", compare_options.plugin, "plugin executable (default: hyperv-plugin beside agent-sim)");
  compare->add_option("--config", compare_options.config,
                      "plugin configuration file; its collectionMode is set for each run (default: the built-in demo "
                      "configuration)");
  compare->add_option("--pipe-prefix", compare_options.pipe_prefix,
                      "prefix of the pipe names (each run adds the mode and its number)");
  compare->add_option("--env", compare_options.env, "NAME=VALUE added to the plugin's environment (repeatable)");

  // This macro returns from main when the command line is wrong or help was asked for. The
  // variables bound above hold their final values only after it.
  CLI11_PARSE(app, argc, argv);

  // Tables fit the terminal (one column spare: some consoles wrap a full line).
  if (const std::size_t columns = hv::agentsim::OutputColumns(); columns > 1) hv::agentsim::SetTableWidth(columns - 1);
  // From here on an interrupt stops the plugin agent-sim started before agent-sim ends.
  if (*run || *demo || *compare) hv::agentsim::WatchOwnInterrupts();
  // A subcommand converts to true if it was given. The interrupt watch is set up before the three
  // commands that start a plugin; request and config start none and keep the usual behaviour,
  // where Ctrl+C ends them at once.
  if (*run) return RunCommand(run_options);
  if (*compare) return hv::agentsim::CompareModes(compare_options);
  if (*demo) return RunCommand(demo_options);
  // Has to stand before the plain request below, which would otherwise take this case too. The
  // --format option has no effect here.
  if (*request && req_repeat > 0) return hv::agentsim::MeasureRoundTrips(req_pipe, req_path, req_body, req_repeat) ? 0 : 1;
  if (*request) {
    return hv::agentsim::SendAndPrint(req_pipe, req_path, req_body, std::chrono::seconds(10), req_format) ? 0 : 1;
  }
  if (*config && !config_out.empty()) {
    // Binary mode keeps the line ends as they are in the constant, where Windows would otherwise
    // write "\r\n". An existing file is replaced.
    std::ofstream out(config_out, std::ios::binary | std::ios::trunc);
    out << hv::agentsim::kDemoConfig << '\n';
    // Closing comes before the test because the text may still sit in the buffer: a disk that is
    // full can show up only when close writes it out.
    out.close();
    if (!out) {
      std::cerr << "agent-sim: cannot write " << config_out << ": " << std::strerror(errno) << '\n';
      return 2;
    }
    return 0;
  }
  if (*config) {
    std::cout << hv::agentsim::kDemoConfig << '\n';
    return 0;
  }
  // Not reached after a successful parse, since one of the five subcommands was then given.
  return 2;
}
