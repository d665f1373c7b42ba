// The simulated agent behind the agent-sim command.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hv::agentsim {

struct Options {
  std::string plugin;
  std::string config;
  std::string pipe_prefix;
  int post_status = 200;
  std::string format = "summary";  // how records are printed: summary, raw or table
  int duration_s = 0;
  std::vector<std::string> requests;  // paths, or "@name" for the configured path of a route
  std::string request_body;
  std::vector<std::string> env;
  bool no_shutdown = false;
  bool quiet_log = false;
};

// The configuration the demo uses when none is given.
extern const char* const kDemoConfig;

class Agent {
 public:
  explicit Agent(Options options);
  ~Agent();
  // Runs the whole session; returns the process exit status for agent-sim.
  int Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends one request on the input pipe (retrying the connection until timeout passes) and
// prints the answer: status, headers and body, or with format "table" a record of the plugin
// as a table (a power-action answer on one line). While the answer is awaited, a terminal
// shows the seconds passed. True when an answer came back.
bool SendAndPrint(const std::string& pipe, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout, const std::string& format = "raw");

// Sends the request count times, each on a new connection, and prints the median and the
// 90th percentile of the round trips. True when every request was answered.
bool MeasureRoundTrips(const std::string& pipe, const std::string& path, int count);

}  // namespace hv::agentsim
