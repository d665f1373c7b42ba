// The simulated agent behind the agent-sim command.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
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
  // Requests, in order: a path, or "@name" for the configured path of a route, optionally
  // followed by a blank and a body. Also: "&<request>" sends it in the background (its
  // answer is printed when it comes), "!sleep MS" waits, "!interrupt" interrupts the plugin,
  // "!config TEXT" replaces the plugin's configuration file with TEXT.
  std::vector<std::string> requests;
  std::string request_body;
  std::vector<std::string> env;
  bool no_shutdown = false;
  bool quiet_log = false;
  // How the simulated agent behaves on its output pipe: "answer" (with post_status),
  // "absent" (no output pipe), "garbage" (answers bytes that are not HTTP), "hang" (takes
  // the post and never answers).
  std::string output_mode = "answer";
  // On its log pipe: "read", "close" (closes the connection at once), "stall" (never reads).
  std::string log_mode = "read";
  // Without the stand-in powershell.exe on the search path.
  bool no_powershell = false;
  // How the plugin is stopped at the end: "shutdown" (the request), "interrupt" (an
  // interrupt, then one version request for the accept loop to notice it), "kill", "wait"
  // (for the plugin to end by itself).
  std::string stop = "shutdown";
  // Keeps the answers (Agent::Record) instead of printing them, and prints nothing else
  // either: no log records, posts or agent-sim lines.
  bool silent = false;
};

// What a session brought back, for the commands that look at it rather than print it.
struct SessionRecord {
  struct Answer {
    std::string path;
    bool answered = false;  // false: the request failed (error says why)
    int status = 0;
    std::string body;
    std::string error;
  };
  std::vector<Answer> answers;  // in the order of Options::requests
  // Why the session did not run as asked (the plugin could not be started, a request or the
  // stop failed); empty when it did.
  std::vector<std::string> failures;
  std::vector<std::string> log_tail;  // the plugin's last log records
  std::string exit_status;            // how the plugin ended ("1", or why that is unknown)
};

// The configuration the demo uses when none is given.
extern const char* const kDemoConfig;

class Agent {
 public:
  explicit Agent(Options options);
  ~Agent();
  // Runs the whole session; returns the process exit status for agent-sim.
  int Run();
  // What the session brought back (filled by Run), as it stands: after Run the log thread may
  // still add the plugin's last log records until the Agent ends.
  SessionRecord Record() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The request path that a request entry names in a configuration text: "@name" stands for the
// configured path of a route ("@inventory": PluginPath.inventory), "" when the configuration
// names none; any other entry is a path as it stands.
std::string ConfiguredRequestPath(const std::string& config_text, const std::string& request);

// The length of a "!sleep LENGTH" request entry: milliseconds ("500") or a length with a unit
// ("300s", "1m30s"); nothing when it is neither.
std::optional<std::chrono::milliseconds> SleepLength(const std::string& text);

// Why a --request entry cannot be carried out (a one-line message naming the entry), or ""
// when it can: an unknown "!" command, a "!sleep" without a length, an unknown "@name", a
// path that does not begin with "/".
std::string RequestEntryProblem(const std::string& entry);

// Sends one request on the input pipe (retrying the connection until timeout passes) and
// prints the answer: status, headers and body, or with format "table" a record of the plugin
// as a table (a power-action answer on one line). While the answer is awaited, a terminal
// shows the seconds passed. True when an answer came back.
bool SendAndPrint(const std::string& pipe, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout, const std::string& format = "raw");

// Sends the request (with that body) count times, each on a new connection, and prints the
// median and the 90th percentile of the round trips and how many answers had each status.
// True when every request was answered.
bool MeasureRoundTrips(const std::string& pipe, const std::string& path, const std::string& body, int count);

}  // namespace hv::agentsim
