#include "tools/agent-sim/agent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "lib/json/file_read.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/util/process.h"
#include "lib/util/base64.h"
#include "lib/util/env.h"
#include "lib/process/process.h"
#include "lib/util/strings.h"
#include "lib/util/duration.h"
#include "src/config/config.h"
#include "tools/agent-sim/interrupt.h"
#include "tools/agent-sim/plugin_stop.h"
#include "tools/agent-sim/tables.h"
#include "tools/agent-sim/terminal.h"

namespace hv::agentsim {

const char* const kDemoConfig = R"({
  "PluginPath": {
    "processes": "/hyperv/processes",
    "versionInfo": "/hyperv/version",
    "hostsInfo": "/hyperv/hosts",
    "shutdown": "/hyperv/shutdown",
    "failoverInfo": "/hyperv/failover",
    "reloadConfig": "/hyperv/reload",
    "peformance": "/hyperv/performance",
    "inventory": "/hyperv/inventory",
    "relationsInfo": "/hyperv/relations",
    "performanceCounter": "/hyperv/performancecounter",
    "action": "/hyperv/action"
  },
  "AgentPath": { "data": "/agent/data" },
  "brokerDataPath": {
    "hyperv": "/hyperv",
    "errorsPath": "/hyperv/errors",
    "performanceBrokerPath": "/hyperv/performance",
    "inventoryBrokerPath": "/hyperv/inventory",
    "relationsBrokerPath": "/hyperv/relations",
    "performanceCounterBrokerPath": "/hyperv/performancecounter",
    "action": "/hyperv/action"
  },
  "broadcastInterval": {
    "relationsinfo": "5s",
    "inventoryinfo": "10s",
    "performanceinfo": "8s",
    "genericperformancecounterinfo": "9s"
  },
  "logLevel": "debug",
  "maxLogFileSizeInMB": 10,
  "oldLogFileToKeep": 3,
  "repository": "hyperv-plugin",
  "serviceName": "hyperv-plugin",
  "serviceVersion": "1.0.610",
  "connectionTimeout": 10,
  "retries": 3,
  "namespace": "root\\virtualization\\v2",
  "enableSecDescOnNamedPipe": false
})";

namespace {

std::mutex g_print_mu;
std::size_t g_progress_width = 0;  // width of the progress line on the terminal, 0 when none

// Wipes the progress line (the caller holds g_print_mu).
void ClearProgressLocked() {
  if (g_progress_width == 0) return;
  std::cout << '\r' << std::string(g_progress_width, ' ') << '\r';
  g_progress_width = 0;
}

void Print(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_print_mu);
  ClearProgressLocked();
  std::cout << text;
  if (text.empty() || text.back() != '\n') std::cout << '\n';
  std::cout.flush();
}

// While it lives, a line "[waiting] LABEL: N s" counts the seconds on a terminal, from the
// first second on; on anything else (a pipe, a file) it shows nothing.
class Progress {
 public:
  explicit Progress(std::string label) : label_(std::move(label)) {
    if (!StdoutIsTerminal()) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Progress() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(g_print_mu);
    ClearProgressLocked();
    std::cout.flush();
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (int seconds = 1;; ++seconds) {
      if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
      const std::string line = "[waiting] " + label_ + ": " + std::to_string(seconds) + " s";
      std::lock_guard<std::mutex> print_lock(g_print_mu);
      ClearProgressLocked();
      std::cout << line;
      std::cout.flush();
      g_progress_width = line.size();
    }
  }

  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The power-action record inside a request body (Base64 of JSON), when it is one.
std::optional<nlohmann::ordered_json> ActionRequestOf(const std::string& body) {
  if (body.empty()) return std::nullopt;
  auto decoded = base64::Decode(body);
  if (!decoded.ok()) return std::nullopt;
  auto record = nlohmann::ordered_json::parse(*decoded, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  return record;
}

// The value under key in object, the key matched without regard to case.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (hv::util::ToLowerAscii(it.key()) == hv::util::ToLowerAscii(std::string(key))) return &it.value();
  }
  return nullptr;
}

std::string ConfiguredPath(const nlohmann::json& config, std::string_view key) {
  const nlohmann::json* paths = FindKey(config, "PluginPath");
  if (!paths) return {};
  const nlohmann::json* value = FindKey(*paths, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "@name" -> the key of PluginPath that holds its path.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"@version", "versionInfo"},     {"@processes", "processes"},
    {"@relations", "relationsInfo"}, {"@inventory", "inventory"},
    {"@performance", "peformance"},  {"@performancecounter", "performanceCounter"},
    {"@shutdown", "shutdown"},       {"@reload", "reloadConfig"},
    {"@action", "action"}};

std::string ResolveRequestPath(const nlohmann::json& config, const std::string& request) {
  if (request.empty() || request[0] != '@') return request;
  for (const auto& [alias, key] : kAliases) {
    if (hv::util::ToLowerAscii(request) == alias) return ConfiguredPath(config, key);
  }
  return request;
}

std::string Describe(const protocol::Response& r) {
  std::ostringstream out;
  out << "HTTP " << r.Status << ' ' << protocol::http::StatusText(r.Status) << '\n';
  for (const auto& [name, values] : r.Headers) {
    for (const auto& v : values) out << name << ": " << v << '\n';
  }
  out << '\n' << r.Body.value_or("");
  return out.str();
}

// Says why no answer can come any more (the plugin has ended), or nothing.
using EndedFn = std::function<std::optional<std::string>()>;

Result<protocol::Response> SendRequest(const std::string& pipe, const std::string& path, const std::string& body,
                                       std::chrono::milliseconds timeout, const EndedFn& ended = {}) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ended) {
      if (auto why = ended()) return Error(*why);
    }
    auto conn = namedpipes::GetPipeClient()->DialPipe(pipe, std::chrono::milliseconds(2000));
    if (!conn.ok()) {
      if (std::chrono::steady_clock::now() >= deadline) return conn.error();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    protocol::Request request = protocol::NewRequest();
    request.Path = path;
    request.Headers.SetKeyValue(protocol::kHeaderUserAgent, "agent-sim");
    if (!body.empty()) request.Body = protocol::NewBodyReader(body);
    namedpipes::Conn& c = **conn;
    auto client = protocol::http::ClientHTTPFactory{}.GetClient(&c, &c);
    if (Error err = client.SendRequest(request); !err.ok()) {
      (void)c.Close();
      return err;
    }
    auto response = client.ReceiveResponse();
    (void)c.Close();
    return response;
  }
}

}  // namespace

std::optional<std::chrono::milliseconds> SleepLength(const std::string& text) {
  const bool digits_only =
      !text.empty() && text.size() <= 12 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits_only) return std::chrono::milliseconds(std::atoll(text.c_str()));
  auto d = util::ParseDuration(text);
  if (!d.ok() || d->count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*d);
}

std::string RequestEntryProblem(const std::string& entry) {
  if (entry.rfind("!sleep", 0) == 0) {
    const std::string length = entry.size() > 7 && entry[6] == ' ' ? entry.substr(7) : std::string();
    if (!SleepLength(length)) {
      return "\"" + entry + "\": !sleep takes milliseconds (\"!sleep 500\") or a length with a unit (\"!sleep 300s\", \"!sleep 2m\")";
    }
    return {};
  }
  if (entry == "!interrupt" || entry.rfind("!config ", 0) == 0) return {};
  if (!entry.empty() && entry[0] == '!') {
    return "\"" + entry + "\": unknown command; the commands are !sleep LENGTH, !interrupt and !config TEXT";
  }
  const std::string r = !entry.empty() && entry[0] == '&' ? entry.substr(1) : entry;
  const std::string name = r.substr(0, r.find(' '));
  if (name.empty()) return "\"" + entry + "\": no request path";
  if (name[0] == '@') {
    for (const auto& [alias, key] : kAliases) {
      if (hv::util::ToLowerAscii(name) == alias) return {};
    }
    std::string known;
    for (const auto& [alias, key] : kAliases) known += (known.empty() ? "" : ", ") + std::string(alias);
    return "\"" + entry + "\": unknown name " + name + "; the names are " + known;
  }
  if (name[0] != '/') return "\"" + entry + "\": a request is a path beginning with \"/\" or a name beginning with \"@\"";
  return {};
}

namespace {

// What the plugin writes on standard error when it ends after a shutdown request or an interrupt.
constexpr std::string_view kClosingLine = "server listener and pipes has been closed";

// How long agent-sim waits for the plugin's input pipe to accept a request.
constexpr std::chrono::seconds kAnswerTimeout{20};

std::string ProgramFolder() {
  return std::filesystem::absolute(std::filesystem::path(runtime::ProcessArgs().at(0))).parent_path().string();
}

std::string ExecutableSuffix() {
  const std::string name = runtime::ProcessName();
  return name.size() > 4 && hv::util::ToLowerAscii(name.substr(name.size() - 4)) == ".exe" ? ".exe" : "";
}

}  // namespace

std::string ConfiguredRequestPath(const std::string& config_text, const std::string& request) {
  const nlohmann::json config = nlohmann::json::parse(config_text, nullptr, false);
  return ResolveRequestPath(config.is_discarded() ? nlohmann::json::object() : config, request);
}

namespace {

// SendAndPrint that gives up at once when ended says why no answer can come any more.
bool SendAndPrintUnless(const std::string& pipe, const std::string& path, const std::string& body,
                        std::chrono::milliseconds timeout, const std::string& format, const EndedFn& ended,
                        const std::function<void()>& before_print = {}) {
  Result<protocol::Response> response = [&] {
    Progress progress("waiting for the answer to " + path);
    return SendRequest(pipe, path, body, timeout, ended);
  }();
  if (before_print) before_print();
  if (!response.ok()) {
    Print("[request] " + path + " failed: " + response.error().Text());
    return false;
  }
  if (format == "table") {
    const std::string head = "[request] " + path + ": HTTP " + std::to_string(response->Status) + ' ' +
                             std::string(protocol::http::StatusText(response->Status));
    if (response->Status == 200) {
      if (auto table = RenderRecord(response->Body.value_or(""), ActionRequestOf(body))) {
        Print(head + "\n" + *table);
        return true;
      }
    }
    // Anything else (the shutdown's text, an error): the status line and the body, with the
    // plugin's error code when it sends one.
    const std::string code = response->Headers.GetKeyValue("Varentide-Plugin-Error-Code");
    Print(head + (code.empty() ? std::string() : " (error code " + code + ")") + "\n" + response->Body.value_or(""));
    return true;
  }
  Print("[request] " + path + "\n" + Describe(*response));
  return true;
}

}  // namespace

bool SendAndPrint(const std::string& pipe, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout, const std::string& format) {
  return SendAndPrintUnless(pipe, path, body, timeout, format, {});
}

bool MeasureRoundTrips(const std::string& pipe, const std::string& path, const std::string& body, int count) {
  std::vector<double> micros;
  std::map<int, int> statuses;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto response = SendRequest(pipe, path, body, std::chrono::seconds(10));
    const auto end = std::chrono::steady_clock::now();
    if (!response.ok()) {
      Print("[request] " + path + " failed after " + std::to_string(i) + " answers: " + response.error().Text());
      return false;
    }
    ++statuses[response->Status];
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::ostringstream line;
  line << "[request] " << path << ": " << count << " round trips, median " << micros[micros.size() / 2]
       << " us, 90th percentile " << micros[micros.size() * 9 / 10] << " us; statuses";
  for (const auto& [status, n] : statuses) line << ' ' << status << " x" << n;
  Print(line.str());
  return true;
}

struct Agent::Impl {
  Options options;
  nlohmann::json config;
  std::string in_pipe, out_pipe, log_pipe;
  std::unique_ptr<namedpipes::Listener> log_listener;
  std::unique_ptr<namedpipes::Listener> out_listener;
  std::thread log_thread;
  std::thread out_thread;
  std::atomic<int> posts{0};
  std::atomic<int> log_records{0};
  std::atomic<bool> ending{false};
  std::vector<std::unique_ptr<namedpipes::Conn>> held;  // posts left unanswered (output thread only)
  std::filesystem::path work_dir;
  SessionRecord record;
  std::mutex record_mu;  // record: answers of background requests, the log tail
  std::string config_origin;  // the configuration as the user named it, for messages

  // The plugin process. Only the watcher thread touches the child; the others look at the
  // state below, under state_mu, and are woken through state_cv when it changes.
  std::unique_ptr<process::Child> child;
  std::thread watcher;
  std::mutex state_mu;
  std::condition_variable state_cv;
  bool plugin_ended = false;
  bool log_reading = false;  // the plugin's log connection is being read
  bool log_done = false;     // and has ended
  std::string plugin_status;        // "1", or why the status is unknown
  bool plugin_failed = false;       // it ended before it was asked to stop, or with no status
  std::string last_stderr_line;     // the plugin's last non-empty line on standard error
  bool stop_asked = false;          // agent-sim asked the plugin to end (or to be killed)
  bool stop_pending = false;        // a shutdown request is on its way: its answer tells
  bool kill_asked = false;
  bool interrupted = false;         // agent-sim itself was interrupted
  bool session_over = false;
  std::uint64_t sync_wanted = 0, sync_done = 0;  // SyncOutput's rounds

  // Passes on what the plugin has written so far before agent-sim prints something that came
  // after it (an answer, a post), so that the two stay in the order in which they happened.
  void SyncOutput() {
    std::unique_lock<std::mutex> lock(state_mu);
    if (plugin_ended || !child) return;
    const std::uint64_t want = ++sync_wanted;
    state_cv.wait(lock, [&] { return sync_done >= want || plugin_ended; });
  }

  bool Ended() {
    std::lock_guard<std::mutex> lock(state_mu);
    return plugin_ended;
  }
  bool Interrupted() {
    std::lock_guard<std::mutex> lock(state_mu);
    return interrupted;
  }
  void AskedToStop(bool asked = true) {
    std::lock_guard<std::mutex> lock(state_mu);
    stop_asked = asked;
  }
  // Around a shutdown request: while it is on its way the plugin's end is not judged; once it
  // is over, an answer means the plugin was asked to stop, and an end without one is a failure.
  void ShutdownSent() {
    std::lock_guard<std::mutex> lock(state_mu);
    stop_pending = true;
  }
  void ShutdownDone(bool answered) {
    std::string message;
    {
      std::lock_guard<std::mutex> lock(state_mu);
      stop_pending = false;
      if (answered) stop_asked = true;
      if (!answered && plugin_ended && !stop_asked && !plugin_failed) {
        plugin_failed = true;
        message = EndMessage();
      }
    }
    if (!message.empty()) Failed(message);
  }
  // The watcher kills the plugin (and counts that as an end agent-sim asked for) unless it
  // has ended by itself already.
  void AskKill() {
    {
      std::lock_guard<std::mutex> lock(state_mu);
      kill_asked = true;
    }
    state_cv.notify_all();
  }
  // Waits up to d, less when the plugin ends or agent-sim is interrupted; true when d passed.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(state_mu);
    return !state_cv.wait_for(lock, d, [this] { return plugin_ended || interrupted; });
  }
  // Why a request cannot be answered any more, for SendRequest: the plugin has ended (or,
  // unless only_the_end, agent-sim was interrupted).
  std::optional<std::string> WhyNoAnswer(bool only_the_end) {
    std::lock_guard<std::mutex> lock(state_mu);
    if (plugin_ended) return "the plugin has ended (status " + plugin_status + ")";
    if (interrupted && !only_the_end) return std::string("agent-sim was interrupted");
    return std::nullopt;
  }

  // The watcher: passes the plugin's output on line by line (standard error to agent-sim's
  // standard error), keeps its last line on standard error, notices its end at once and
  // says so when nobody asked for it, carries out a kill and notices agent-sim's own
  // interrupts.
  void Watch() {
    std::size_t out_done = 0, err_done = 0;
    const int interrupts_before = OwnInterrupts();
    bool killed = false;
    for (;;) {
      std::uint64_t syncing = 0;
      {
        std::lock_guard<std::mutex> lock(state_mu);
        killed = kill_asked;
        if (sync_wanted > sync_done) syncing = sync_wanted;
      }
      auto status = child->WaitFor(killed || syncing ? std::chrono::milliseconds(0) : std::chrono::milliseconds(20));
      if (killed && status.ok() && !status->has_value()) {
        {
          std::lock_guard<std::mutex> lock(state_mu);
          stop_asked = true;
        }
        (void)child->Kill();
        status = child->WaitFor(std::chrono::milliseconds(50));
      }
      const bool over = !status.ok() || status->has_value();
      PassOn(child->Stdout(), out_done, false, over);
      PassOn(child->Stderr(), err_done, true, over);
      if (syncing) {
        {
          std::lock_guard<std::mutex> lock(state_mu);
          sync_done = syncing;
        }
        state_cv.notify_all();
      }
      if (OwnInterrupts() != interrupts_before) {
        std::lock_guard<std::mutex> lock(state_mu);
        if (!interrupted) {
          interrupted = true;
          state_cv.notify_all();
        }
      }
      if (!over) continue;
      std::string message, note;
      {
        std::lock_guard<std::mutex> lock(state_mu);
        plugin_ended = true;
        plugin_status = status.ok() ? std::to_string(**status) : "unknown: " + status.error().Text();
        plugin_failed = !status.ok() || (!stop_asked && !stop_pending);
        // Its closing line: a shutdown request or an interrupt from elsewhere stopped it.
        const bool stopped_elsewhere = status.ok() && last_stderr_line.size() >= kClosingLine.size() &&
                                       last_stderr_line.compare(last_stderr_line.size() - kClosingLine.size(),
                                                                kClosingLine.size(), kClosingLine) == 0;
        if (plugin_failed && stopped_elsewhere) {
          plugin_failed = false;
          stop_asked = true;
          note = "the plugin was stopped by a shutdown request or an interrupt that agent-sim did not send";
        }
        if (plugin_failed) message = EndMessage();
      }
      state_cv.notify_all();
      if (!note.empty()) Say("agent-sim: " + note);
      if (!message.empty()) Failed(message);
      return;
    }
  }

  // The new complete lines of text from done on (all of it once the plugin has ended).
  void PassOn(const std::string& text, std::size_t& done, bool is_stderr, bool all) {
    const std::size_t end = all ? text.size() : text.rfind('\n') == std::string::npos ? done : text.rfind('\n') + 1;
    if (end <= done) return;
    const std::string lines = text.substr(done, end - done);
    done = end;
    if (is_stderr) {
      std::size_t stop = lines.find_last_not_of("\r\n");
      if (stop != std::string::npos) {
        const std::size_t start = lines.find_last_of('\n', stop);
        std::lock_guard<std::mutex> lock(state_mu);
        last_stderr_line = lines.substr(start == std::string::npos ? 0 : start + 1, stop + 1 - (start == std::string::npos ? 0 : start + 1));
      }
    }
    std::lock_guard<std::mutex> lock(g_print_mu);
    ClearProgressLocked();
    (is_stderr ? std::cerr : std::cout) << lines << (lines.back() == '\n' ? "" : "\n");
    (is_stderr ? std::cerr : std::cout).flush();
  }

  // What agent-sim says about a plugin that ended by itself (the caller holds state_mu).
  std::string EndMessage() {
    std::string text = "the plugin ended with status " + plugin_status + " before agent-sim asked it to stop";
    if (!last_stderr_line.empty()) {
      text += "; its last line on standard error: " + last_stderr_line;
    } else {
      std::lock_guard<std::mutex> lock(record_mu);
      if (!record.log_tail.empty()) text += "; its last log record: " + record.log_tail.back();
    }
    if (log_records == 0) {
      text += " (it ended during start-up, before it reached the log pipe; its configuration: " + config_origin +
              ", passed to it as " + options.config + ")";
    }
    return text;
  }

  // Prints a line of the session unless it is silent.
  void Say(const std::string& text) const {
    if (!options.silent) Print(text);
  }

  // Holds a connection open, unread, until the session ends.
  void HoldUntilEnd() {
    while (!ending) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void KeepLogRecord(const std::string& line) {
    constexpr std::size_t kKept = 20;
    std::lock_guard<std::mutex> lock(record_mu);
    record.log_tail.push_back(line);
    if (record.log_tail.size() > kKept) record.log_tail.erase(record.log_tail.begin());
  }

  // A reason the session did not run as asked; printed at once unless silent.
  void Failed(const std::string& text) {
    Say("agent-sim: " + text);
    std::lock_guard<std::mutex> lock(record_mu);
    record.failures.push_back(text);
  }

  void ServeLog() {
    auto conn = log_listener->Accept();
    if (!conn.ok()) return;
    if (options.log_mode == "close") {
      Say("agent-sim: closed the log pipe");
      (void)(*conn)->Close();
      return;
    }
    if (options.log_mode == "stall") {
      HoldUntilEnd();
      (void)(*conn)->Close();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(state_mu);
      log_reading = true;
    }
    struct Done {
      Impl& s;
      ~Done() {
        {
          std::lock_guard<std::mutex> lock(s.state_mu);
          s.log_done = true;
        }
        s.state_cv.notify_all();
      }
    } done{*this};
    std::string pending;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      auto n = (*conn)->Read(buffer);
      if (!n.ok() || *n == 0) break;
      pending.append(buffer.data(), *n);
      std::size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        ++log_records;
        KeepLogRecord(pending.substr(0, eol));
        if (!options.quiet_log && !options.silent) Print("[log] " + pending.substr(0, eol));
        pending.erase(0, eol + 1);
      }
    }
    if (!pending.empty()) KeepLogRecord(pending);
    if (!pending.empty() && !options.quiet_log && !options.silent) Print("[log] " + pending);
    (void)(*conn)->Close();
  }

  void ServeOutput() {
    for (;;) {
      auto conn = out_listener->Accept();
      if (!conn.ok()) return;  // the listener was closed
      namedpipes::Conn& c = **conn;
      auto server = protocol::http::ServerHTTPFactory{}.GetServer(&c, &c);
      auto request = server->ReceiveRequest();
      if (request.ok() && options.output_mode != "answer") {
        (void)protocol::ReadAll(request->Body.get());
        ++posts;
        Say("[post] " + request->Path + " broker=" + request->Headers.GetKeyValue("Varentide-Plugin-Broker-Path") +
              " (" + options.output_mode + ")");
        if (options.output_mode == "garbage") {
          (void)c.Write("this is not an HTTP answer\r\n\r\n");
        } else {
          held.push_back(std::move(conn).value());  // hang: never answered, closed at the end
          continue;
        }
      } else if (request.ok()) {
        auto body = protocol::ReadAll(request->Body.get());
        ++posts;
        std::ostringstream line;
        line << "[post] " << request->Path
             << " broker=" << request->Headers.GetKeyValue("Varentide-Plugin-Broker-Path")
             << " persist=" << request->Headers.GetKeyValue("Varentide-Plugin-Persist-Data")
             << " user-agent=" << request->Headers.GetKeyValue("User-Agent") << " answered=" << options.post_status;
        if (body.ok()) {
          line << " bytes=" << body->size() << '\n';
          std::optional<std::string> table;
          if (options.format == "table") table = RenderRecord(*body, std::nullopt);
          if (table) {
            line << *table;
          } else if (options.format == "raw") {
            line << *body;
          } else {
            line << (body->size() > 400 ? body->substr(0, 400) + " ..." : *body);
          }
        }
        SyncOutput();
        Say(line.str());
        protocol::Response response = protocol::NewResponse();
        response.Status = options.post_status;
        (void)server->SendResponse(response);
      }
      (void)c.Close();
    }
  }
};

Agent::Agent(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

SessionRecord Agent::Record() const {
  // The log thread may still be taking the plugin's last records.
  std::lock_guard<std::mutex> lock(impl_->record_mu);
  return impl_->record;
}

Agent::~Agent() {
  impl_->ending = true;
  if (impl_->out_listener) (void)impl_->out_listener->Close();
  if (impl_->log_listener) (void)impl_->log_listener->Close();
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->log_thread.joinable()) impl_->log_thread.join();
}

namespace {

// How long agent-sim waits for the plugin to end after the shutdown request or the interrupt
// (it ends at once when it is well) before it kills it.
constexpr std::chrono::seconds kEndAfterStop{30};
// How long agent-sim waits, once the plugin has ended, for the rest of its log records.
constexpr std::chrono::seconds kLogDrain{5};

// What a configuration file given with --config holds that the plugin will refuse, or why it
// cannot be read (then it is not passed on at all).
struct ConfigCheck {
  std::optional<std::string> text;  // empty: unreadable
  std::string problem;
};

ConfigCheck CheckConfigFile(const std::string& path) {
  ConfigCheck check;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    check.problem = "cannot read the configuration file " + path + ": it is a folder";
    return check;
  }
  // Read as the plugin reads it: a regular file only (a FIFO or a device would never end or
  // never answer), of at most the plugin's limit.
  json::FileContent content = json::ReadWholeFile(path, config::kMaxConfigFileBytes);
  if (content.failure != json::ReadFailure::kNone) {
    check.problem = "cannot read the configuration file " + path + ": " + content.reason;
    return check;
  }
  check.text.emplace(std::move(content.data));
  const std::string& t = *check.text;
  if (t.size() >= 2 && (t.compare(0, 2, "\xFF\xFE") == 0 || t.compare(0, 2, "\xFE\xFF") == 0 ||
                        (t[0] != '\0' && t[1] == '\0') || (t[0] == '\0' && t[1] != '\0'))) {
    check.problem = path + " is UTF-16 text (what Windows PowerShell's \">\" writes); the plugin reads UTF-8 only: "
                    "write it with \"agent-sim config --out " + path + "\" or save it as UTF-8";
  } else if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    check.problem = path + " begins with a UTF-8 byte-order mark, which the plugin refuses: save it as UTF-8 "
                    "without one";
  } else if (nlohmann::json::parse(t, nullptr, false).is_discarded()) {
    check.problem = path + " is not valid JSON; the plugin will refuse it";
  }
  return check;
}

}  // namespace

int Agent::Run() {
  Impl& s = *impl_;
  Options& o = s.options;
  bool config_unusable = false;  // not a JSON object: the plugin refuses it, agent-sim knows no paths
  for (const auto& entry : o.requests) {
    if (std::string problem = RequestEntryProblem(entry); !problem.empty()) {
      s.Failed("--request " + problem);
      return 2;
    }
  }
  {
    // The plugin reads a copy, which "!config" may replace.
    std::string text = kDemoConfig;
    s.config_origin = "the built-in demo configuration";
    if (!o.config.empty()) {
      ConfigCheck check = CheckConfigFile(o.config);
      if (!check.text) {
        s.Failed(check.problem + " (\"agent-sim config --out FILE\" writes the demo configuration to start from)");
        return 2;
      }
      if (!check.problem.empty()) s.Say("agent-sim: " + check.problem);
      s.config_origin = o.config;
      text = std::move(*check.text);
    }
    const std::string unique =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
    s.work_dir = std::filesystem::temp_directory_path() / ("agent-sim-" + unique);
    std::filesystem::create_directories(s.work_dir);
    o.config = (s.work_dir / "config.json").string();
    std::ofstream(o.config, std::ios::binary) << text;
    s.config = nlohmann::json::parse(text, nullptr, false);
    config_unusable = s.config.is_discarded() || !s.config.is_object();
    if (config_unusable) s.config = nlohmann::json::object();
    if (o.pipe_prefix.empty()) o.pipe_prefix = "hyperv-plugin-" + unique;
  }
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_work_dir{s.work_dir};

  if (o.plugin.empty()) o.plugin = (std::filesystem::path(ProgramFolder()) / ("hyperv-plugin" + ExecutableSuffix())).string();
  s.in_pipe = R"(\\.\pipe\)" + o.pipe_prefix + "-in";
  s.out_pipe = R"(\\.\pipe\)" + o.pipe_prefix + "-out";
  s.log_pipe = R"(\\.\pipe\)" + o.pipe_prefix + "-log";

  auto server = namedpipes::GetPipeServer();
  auto log_listener = server->CreatePipe(s.log_pipe);
  if (!log_listener.ok()) {
    s.Failed("cannot create the log pipe: " + log_listener.error().Text());
    return 1;
  }
  s.log_listener = std::move(log_listener).value();
  if (o.output_mode != "absent") {
    auto out_listener = server->CreatePipe(s.out_pipe);
    if (!out_listener.ok()) {
      s.Failed("cannot create the output pipe: " + out_listener.error().Text());
      return 1;
    }
    s.out_listener = std::move(out_listener).value();
    s.out_thread = std::thread([&s] { s.ServeOutput(); });
  }
  s.log_thread = std::thread([&s] { s.ServeLog(); });

  process::SpawnOptions spawn;
  spawn.capture_output = true;  // passed on line by line by the watcher
  const std::filesystem::path standin = std::filesystem::path(ProgramFolder()) / "standin";
  if (std::filesystem::exists(standin) && !o.no_powershell) {
    const char separator = ExecutableSuffix().empty() ? ':' : ';';
    spawn.env.emplace_back("PATH", standin.string() + separator + util::LookupEnv("PATH").value_or(""));
  }
  // Power actions on the simulated host keep their states for this session only.
  if (!util::LookupEnv("HYPERV_SIM_STATE")) spawn.env.emplace_back("HYPERV_SIM_STATE", (s.work_dir / "vm-state.json").string());
  for (const auto& kv : o.env) {
    const auto eq = kv.find('=');
    if (eq != std::string::npos) spawn.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  const std::string log_file = (s.work_dir / "hyperv-plugin.log").string();
  s.Say("agent-sim: starting " + o.plugin + " " + o.config + " " + log_file + " " + s.in_pipe + " " + s.out_pipe +
        " " + s.log_pipe);
  auto child = process::Spawn(o.plugin, {o.config, log_file, s.in_pipe, s.out_pipe, s.log_pipe}, spawn);
  if (!child.ok()) {
    s.Failed("cannot start the plugin " + o.plugin + ": " + child.error().Text());
    return 1;
  }
  const long pid = (*child)->Pid();
  {
    std::lock_guard<std::mutex> lock(s.state_mu);
    s.child = std::move(child).value();
  }
  s.Say("agent-sim: plugin process " + std::to_string(pid));
  s.watcher = std::thread([&s] { s.Watch(); });

  // agent-sim's own interrupt: the plugin is stopped (the shutdown request, then a kill after
  // a grace period) before agent-sim ends.
  std::optional<StopOutcome> interrupt_outcome;
  std::thread stopper([&s, &interrupt_outcome] {
    {
      std::unique_lock<std::mutex> lock(s.state_mu);
      s.state_cv.wait(lock, [&s] { return s.interrupted || s.session_over; });
      if (!s.interrupted) return;
      s.stop_asked = true;
    }
    s.Say("agent-sim: interrupted; stopping the plugin: the shutdown request, and a kill if it has not ended within " +
          std::to_string(kInterruptGrace.count()) + " s");
    const std::string path = ResolveRequestPath(s.config, "@shutdown");
    StopSteps steps;
    steps.request_shutdown = [&s, path] {
      (void)SendRequest(s.in_pipe, path, "", kInterruptGrace, [&s] { return s.WhyNoAnswer(true); });
    };
    steps.ended = [&s] { return s.Ended(); };
    steps.kill = [&s] { s.AskKill(); };
    interrupt_outcome = StopPlugin(steps, context::SystemClock(), kInterruptGrace);
  });

  const EndedFn no_answer = [&s] { return s.WhyNoAnswer(false); };
  const std::function<void()> sync = [&s] { s.SyncOutput(); };
  const std::string shutdown_path = ResolveRequestPath(s.config, "@shutdown");
  std::atomic<bool> requests_ok{true};
  std::vector<std::thread> background;
  bool skipped = false;
  if (config_unusable) {
    s.Say("agent-sim: no request is sent (a configuration that is not a JSON object names no paths); waiting for the plugin to end");
    requests_ok = false;
  }
  for (const auto& entry : config_unusable ? std::vector<std::string>() : o.requests) {
    if (s.Ended() || s.Interrupted()) {
      skipped = true;
      break;
    }
    if (entry.rfind("!sleep ", 0) == 0) {
      s.Pause(SleepLength(entry.substr(7)).value_or(std::chrono::milliseconds(0)));
      continue;
    }
    if (entry == "!interrupt") {
      s.AskedToStop();
      Error err = InterruptProcess(pid);
      if (!err.ok()) s.AskedToStop(false);
      s.Say(err.ok() ? std::string("[interrupt]") : "[interrupt] failed: " + err.Text());
      continue;
    }
    if (entry.rfind("!config ", 0) == 0) {
      std::ofstream(o.config, std::ios::binary | std::ios::trunc) << entry.substr(8);
      s.Say("[config] replaced");
      continue;
    }
    // "PATH" or "PATH BODY": a body given with the request replaces --request-body.
    const bool in_background = !entry.empty() && entry[0] == '&';
    const std::string r = in_background ? entry.substr(1) : entry;
    const auto blank = r.find(' ');
    const std::string name = r.substr(0, blank);
    const std::string path = ResolveRequestPath(s.config, name);
    const std::string body = blank == std::string::npos ? o.request_body : r.substr(blank + 1);
    if (path.empty()) {
      s.Failed("the request " + name + " names no path: the configuration has no PluginPath entry for it");
      requests_ok = false;
      continue;
    }
    const bool is_shutdown = !shutdown_path.empty() && path == shutdown_path;
    std::size_t slot = 0;
    if (o.silent) {
      std::lock_guard<std::mutex> lock(s.record_mu);
      slot = s.record.answers.size();
      s.record.answers.push_back({path, false, 0, {}, {}});
    }
    auto send = [&s, &o, &requests_ok, &no_answer, &sync, path, body, slot, is_shutdown] {
      if (is_shutdown) s.ShutdownSent();
      if (!o.silent) {
        const bool answered = SendAndPrintUnless(s.in_pipe, path, body, kAnswerTimeout, o.format, no_answer, sync);
        if (is_shutdown) s.ShutdownDone(answered);
        if (!answered) requests_ok = false;
        return;
      }
      Result<protocol::Response> response = [&] {
        Progress progress("waiting for the answer to " + path);
        return SendRequest(s.in_pipe, path, body, kAnswerTimeout, no_answer);
      }();
      if (is_shutdown) s.ShutdownDone(response.ok());
      std::lock_guard<std::mutex> lock(s.record_mu);
      SessionRecord::Answer& answer = s.record.answers[slot];
      if (!response.ok()) {
        answer.error = response.error().Text();
        requests_ok = false;
        return;
      }
      answer.answered = true;
      answer.status = response->Status;
      answer.body = response->Body.value_or("");
    };
    if (in_background) {
      background.emplace_back(send);
    } else {
      send();
    }
  }
  for (auto& t : background) t.join();
  if (skipped) {
    requests_ok = false;
    s.Say("agent-sim: the remaining requests were not sent");
  }
  const std::string stop = o.no_shutdown ? std::string("kill") : o.stop;
  if (o.duration_s > 0 && !s.Ended() && !s.Interrupted()) {
    const std::string ending = stop == "shutdown" ? "the shutdown request" : "the " + stop;
    std::optional<Progress> progress;
    if (!o.silent) progress.emplace("running for " + std::to_string(o.duration_s) + " s before " + ending);
    s.Pause(std::chrono::seconds(o.duration_s));
  }

  bool shutdown_ok = true;
  const EndedFn ended_only = [&s] { return s.WhyNoAnswer(true); };
  if (s.Interrupted() || s.Ended()) {
    // Stopped by the interrupt's own thread, or already over.
  } else if (config_unusable) {
    // The plugin ends by itself on a configuration that does not parse; else it is killed.
    if (s.Pause(kEndAfterStop)) {
      s.Failed("the plugin was still running " + std::to_string(kEndAfterStop.count()) +
               " s after it was given a configuration that is not JSON; it is killed");
      s.AskKill();
    }
  } else if (stop == "shutdown" && shutdown_path.empty()) {
    s.Failed("the configuration names no shutdown path (PluginPath.shutdown); the plugin is killed");
    shutdown_ok = false;
    s.AskKill();
  } else if (stop == "shutdown") {
    s.ShutdownSent();
    if (o.silent) {
      auto response = SendRequest(s.in_pipe, shutdown_path, "", kAnswerTimeout, ended_only);
      if (!response.ok()) s.Failed("the shutdown request " + shutdown_path + " failed: " + response.error().Text());
      shutdown_ok = response.ok();
    } else {
      shutdown_ok = SendAndPrintUnless(s.in_pipe, shutdown_path, "", kAnswerTimeout, o.format, ended_only, sync);
    }
    s.ShutdownDone(shutdown_ok);
  } else if (stop == "interrupt") {
    s.AskedToStop();
    Error err = InterruptProcess(pid);
    if (!err.ok()) s.AskedToStop(false);
    s.Say(err.ok() ? std::string("[interrupt]") : "[interrupt] failed: " + err.Text());
    // The accept loop notices the interrupt once it has served one more connection.
    shutdown_ok = err.ok() && SendAndPrintUnless(s.in_pipe, ResolveRequestPath(s.config, "@version"), "",
                                                 kAnswerTimeout, o.format, ended_only, sync);
  } else if (stop == "kill") {
    s.AskKill();
  }
  if (stop == "shutdown" || stop == "interrupt") {
    std::unique_lock<std::mutex> lock(s.state_mu);
    if (!s.state_cv.wait_for(lock, kEndAfterStop, [&s] { return s.plugin_ended || s.interrupted; })) {
      lock.unlock();
      s.Failed("the plugin had not ended " + std::to_string(kEndAfterStop.count()) + " s after the " +
               (stop == "shutdown" ? "shutdown request" : "interrupt") + "; it was killed");
      shutdown_ok = false;
      s.AskKill();
    }
  }
  {
    std::unique_lock<std::mutex> lock(s.state_mu);
    s.state_cv.wait(lock, [&s] { return s.plugin_ended; });
    s.session_over = true;
  }
  s.state_cv.notify_all();
  stopper.join();
  s.watcher.join();
  {
    // The plugin's log connection ends with it: its last records are read before the session
    // is summed up (a process of the plugin's that keeps the pipe open is waited for no longer
    // than kLogDrain).
    std::unique_lock<std::mutex> lock(s.state_mu);
    s.state_cv.wait_for(lock, kLogDrain, [&s] { return !s.log_reading || s.log_done; });
  }

  {
    std::lock_guard<std::mutex> lock(s.record_mu);
    s.record.exit_status = s.plugin_status;
  }
  std::string how = "agent-sim: plugin exited with status " + s.plugin_status;
  if (s.plugin_failed) {
    how += ", before it was asked to stop (see above)";
  } else if (s.interrupted) {
    how += interrupt_outcome == StopOutcome::kKilled ? ", killed after the grace period" : ", stopped after the interrupt";
  } else if (s.plugin_status == "1") {
    how += ", its normal end once stopped (so is \"server listener and pipes has been closed\" on standard error)";
  } else if (stop == "kill") {
    how += ", killed as asked";
  }
  s.Say(how + "; posts received: " + std::to_string(s.posts.load()) +
        "; log records: " + std::to_string(s.log_records.load()));
  s.ending = true;
  if (s.interrupted) {
    std::lock_guard<std::mutex> lock(s.record_mu);
    s.record.failures.push_back("agent-sim was interrupted");
    return 130;
  }
  return requests_ok && shutdown_ok && !s.plugin_failed ? 0 : 1;
}

}  // namespace hv::agentsim
