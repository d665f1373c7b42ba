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

namespace {

using hv::agentsim::Options;

int RunCommand(Options options) {
  hv::agentsim::Agent agent(std::move(options));
  return agent.Run();
}

}  // namespace

int main(int argc, char** argv) {
  hv::runtime::SetProcessArgs(argc, argv);
  CLI::App app{"agent-sim: drives hyperv-plugin the way the monitoring agent does"};
  app.require_subcommand(1);
  app.allow_windows_style_options(false);  // request paths begin with "/"

  Options run_options;
  auto add_run_options = [](CLI::App* cmd, Options& o) {
    cmd->add_option("--plugin", o.plugin, "plugin executable (default: hyperv-plugin beside agent-sim)");
    cmd->add_option("--config", o.config, "plugin configuration file (default: the built-in demo configuration)");
    cmd->add_option("--pipe-prefix", o.pipe_prefix, "prefix of the three pipe names");
    cmd->add_option("--post-status", o.post_status, "status the agent answers posts with")->check(CLI::Range(100, 999));
    cmd->add_option("--format", o.format,
                    "how answers and posts are printed: summary (posts cut short), raw (whole JSON) or table")
        ->check(CLI::IsMember({"summary", "raw", "table"}));
    cmd->add_option("--duration", o.duration_s, "seconds to keep the plugin running before the shutdown request");
    cmd->add_option("--request", o.requests, "a request sent once the plugin serves: PATH or \"PATH BODY\" (repeatable)");
    cmd->add_option("--request-body", o.request_body, "body of the requests given with --request");
    cmd->add_option("--env", o.env, "NAME=VALUE added to the plugin's environment (repeatable)");
    cmd->add_flag("--no-shutdown", o.no_shutdown, "leave the plugin running at the end (it is killed)");
    cmd->add_flag("--quiet-log", o.quiet_log, "do not print the plugin's log records");
    cmd->add_option("--output-mode", o.output_mode, "the output pipe: answer, absent, garbage or hang")
        ->check(CLI::IsMember({"answer", "absent", "garbage", "hang"}));
    cmd->add_option("--log-mode", o.log_mode, "the log pipe: read, close or stall")
        ->check(CLI::IsMember({"read", "close", "stall"}));
    cmd->add_flag("--no-powershell", o.no_powershell, "do not put the stand-in powershell.exe on the search path");
    cmd->add_option("--stop", o.stop, "how the plugin is stopped: shutdown, interrupt, kill or wait (until it ends)")
        ->check(CLI::IsMember({"shutdown", "interrupt", "kill", "wait"}));
  };

  auto* run = app.add_subcommand("run", "launch the plugin and act as its agent");
  add_run_options(run, run_options);

  Options demo_options;
  demo_options.duration_s = 12;
  demo_options.requests = {"@version", "@processes", "@inventory", "@relations", "@performance", "@performancecounter"};
  auto* demo = app.add_subcommand("demo", "the built-in demo: the simulated host with the demo configuration");
  add_run_options(demo, demo_options);

  std::string req_path;
  std::string req_pipe = R"(\\.\pipe\hyperv-plugin-in)";
  std::string req_body;
  int req_repeat = 0;
  auto* request = app.add_subcommand("request", "send one request on the plugin's input pipe and print the answer");
  request->add_option("path", req_path, "request path")->required();
  request->add_option("--pipe", req_pipe, "the plugin's input pipe");
  request->add_option("--body", req_body, "request body");
  request->add_option("--repeat", req_repeat, "send the request this many times and print the median round trip");
  std::string req_format = "raw";
  request->add_option("--format", req_format, "how the answer is printed: raw or table")
      ->check(CLI::IsMember({"raw", "table"}));

  auto* config = app.add_subcommand("config", "print the demo configuration (a starting point for your own)");

  hv::agentsim::CompareOptions compare_options;
  auto* compare = app.add_subcommand(
      "compare-modes", "check once on a host that both collection modes (perVM, bulk) give the same answers");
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

  CLI11_PARSE(app, argc, argv);

  if (*run) return RunCommand(run_options);
  if (*compare) return hv::agentsim::CompareModes(compare_options);
  if (*demo) return RunCommand(demo_options);
  if (*request && req_repeat > 0) return hv::agentsim::MeasureRoundTrips(req_pipe, req_path, req_body, req_repeat) ? 0 : 1;
  if (*request) {
    return hv::agentsim::SendAndPrint(req_pipe, req_path, req_body, std::chrono::seconds(10), req_format) ? 0 : 1;
  }
  if (*config) {
    std::cout << hv::agentsim::kDemoConfig << '\n';
    return 0;
  }
  return 2;
}
