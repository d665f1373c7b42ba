#include "tools/agent-sim/agent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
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

#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/util/process.h"
#include "lib/util/base64.h"
#include "lib/util/env.h"
#include "lib/util/process/process.h"
#include "lib/util/strings.h"
#include "tools/agent-sim/interrupt.h"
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

std::string ResolveRequestPath(const nlohmann::json& config, const std::string& request) {
  if (request.empty() || request[0] != '@') return request;
  static const std::pair<const char*, const char*> aliases[] = {
      {"@version", "versionInfo"},   {"@processes", "processes"},
      {"@relations", "relationsInfo"}, {"@inventory", "inventory"},
      {"@performance", "peformance"}, {"@performancecounter", "performanceCounter"},
      {"@shutdown", "shutdown"},     {"@reload", "reloadConfig"},
      {"@action", "action"}};
  for (const auto& [alias, key] : aliases) {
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
    auto conn = namedpipes::GetPipeClient()->DialPipe(pipe, std::chrono::milliseconds(2000));
    if (!conn.ok()) {
      if (ended) {
        if (auto why = ended()) return Error(*why);
      }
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

bool SendAndPrint(const std::string& pipe, const std::string& path, const std::string& body,
                  std::chrono::milliseconds timeout, const std::string& format) {
  Result<protocol::Response> response = [&] {
    Progress progress("waiting for the answer to " + path);
    return SendRequest(pipe, path, body, timeout);
  }();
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
  }
  Print("[request] " + path + "\n" + Describe(*response));
  return true;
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

const SessionRecord& Agent::Record() const { return impl_->record; }

Agent::~Agent() {
  impl_->ending = true;
  if (impl_->out_listener) (void)impl_->out_listener->Close();
  if (impl_->log_listener) (void)impl_->log_listener->Close();
  if (impl_->out_thread.joinable()) impl_->out_thread.join();
  if (impl_->log_thread.joinable()) impl_->log_thread.join();
}

int Agent::Run() {
  Impl& s = *impl_;
  Options& o = s.options;
  const std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  s.work_dir = std::filesystem::temp_directory_path() / ("agent-sim-" + unique);
  std::filesystem::create_directories(s.work_dir);

  if (o.plugin.empty()) o.plugin = (std::filesystem::path(ProgramFolder()) / ("hyperv-plugin" + ExecutableSuffix())).string();
  {
    // The plugin reads a copy, which "!config" may replace.
    std::string text = kDemoConfig;
    if (!o.config.empty()) {
      std::ifstream in(o.config, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    o.config = (s.work_dir / "config.json").string();
    std::ofstream(o.config, std::ios::binary) << text;
    s.config = nlohmann::json::parse(text, nullptr, false);
    if (s.config.is_discarded()) s.config = nlohmann::json::object();
  }
  if (o.pipe_prefix.empty()) o.pipe_prefix = "hyperv-plugin-" + unique;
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
  s.Say("agent-sim: plugin process " + std::to_string((*child)->Pid()));

  // In a silent session (whose requests are not sent in the background): a plugin that has
  // ended is not waited for until the time-out.
  process::Child& plugin = **child;
  const EndedFn plugin_ended = [&plugin]() -> std::optional<std::string> {
    auto status = plugin.WaitFor(std::chrono::milliseconds(0));
    if (!status.ok() || !*status) return std::nullopt;
    return "the plugin ended with status " + std::to_string(**status) + " before it answered";
  };
  std::atomic<bool> requests_ok{true};
  std::vector<std::thread> background;
  for (const auto& entry : o.requests) {
    if (entry.rfind("!sleep ", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(entry.c_str() + 7)));
      continue;
    }
    if (entry == "!interrupt") {
      Error err = InterruptProcess((*child)->Pid());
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
    const std::string path = ResolveRequestPath(s.config, r.substr(0, blank));
    const std::string body = blank == std::string::npos ? o.request_body : r.substr(blank + 1);
    std::size_t slot = 0;
    if (o.silent) {
      std::lock_guard<std::mutex> lock(s.record_mu);
      slot = s.record.answers.size();
      s.record.answers.push_back({path, false, 0, {}, {}});
    }
    auto send = [&s, &o, &requests_ok, &plugin_ended, path, body, slot, in_background] {
      if (!o.silent) {
        if (!SendAndPrint(s.in_pipe, path, body, kAnswerTimeout, o.format)) requests_ok = false;
        return;
      }
      Result<protocol::Response> response = [&] {
        Progress progress("waiting for the answer to " + path);
        return SendRequest(s.in_pipe, path, body, kAnswerTimeout, in_background ? EndedFn() : plugin_ended);
      }();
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
  const std::string stop = o.no_shutdown ? std::string("kill") : o.stop;
  if (o.duration_s > 0) {
    const std::string ending = stop == "shutdown" ? "the shutdown request" : "the " + stop;
    std::optional<Progress> progress;
    if (!o.silent) progress.emplace("running for " + std::to_string(o.duration_s) + " s before " + ending);
    std::this_thread::sleep_for(std::chrono::seconds(o.duration_s));
  }

  bool shutdown_ok = true;
  if (stop == "shutdown" && o.silent) {
    const std::string path = ResolveRequestPath(s.config, "@shutdown");
    auto response = SendRequest(s.in_pipe, path, "", kAnswerTimeout, plugin_ended);
    if (!response.ok()) s.Failed("the shutdown request " + path + " failed: " + response.error().Text());
    shutdown_ok = response.ok();
  } else if (stop == "shutdown") {
    shutdown_ok = SendAndPrint(s.in_pipe, ResolveRequestPath(s.config, "@shutdown"), "", kAnswerTimeout, o.format);
  } else if (stop == "interrupt") {
    Error err = InterruptProcess((*child)->Pid());
    s.Say(err.ok() ? std::string("[interrupt]") : "[interrupt] failed: " + err.Text());
    // The accept loop notices the interrupt once it has served one more connection.
    shutdown_ok = err.ok() && SendAndPrint(s.in_pipe, ResolveRequestPath(s.config, "@version"), "",
                                           kAnswerTimeout, o.format);
  } else if (stop == "kill") {
    (void)(*child)->Kill();
  }
  auto status = (*child)->Wait();
  s.record.exit_status = status.ok() ? std::to_string(*status) : status.error().Text();
  s.Say("agent-sim: plugin exited with status " + (status.ok() ? std::to_string(*status) : status.error().Text()) +
        "; posts received: " + std::to_string(s.posts.load()) + "; log records: " + std::to_string(s.log_records.load()));
  s.ending = true;
  std::error_code ignored;
  std::filesystem::remove_all(s.work_dir, ignored);
  return requests_ok && shutdown_ok ? 0 : 1;
}

}  // namespace hv::agentsim
