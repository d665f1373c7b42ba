// Round trip of one version request on a new pipe connection each time, through the real
// request server, HTTP framing and pipe transport of this platform; beside it the same client
// against a bare server on the same pipe mechanism (Unix-domain socket, Win32 named pipe) that
// answers with fixed bytes, so that the cost of the request server itself is read as the ratio
// of the two.
//
// BM_RoundTripAgainstFloor/log_level:{0=INFO,1=DEBUG} is the comparison: the request server
// logs as the plugin does (its logger at that level, records through the log pipe's queue to
// a log pipe that a reader drains, so that at DEBUG each request's record goes all the way),
// and each iteration is one round of kRoundRequests sequential requests against the request
// server and then kRoundRequests against the bare server. Its counters are medians over the
// rounds: plugin_p50_us, floor_p50_us, p50_ratio (plugin / floor, per round) and
// throughput_ratio (plugin / floor requests per second, per round).
// BM_VersionRequestRoundTrip and BM_BarePipeRoundTrip time one round trip each (means).
//
// Linux: build/linux/bench_request_roundtrip (Google Benchmark). Windows: the same source with
// the small harness of bench/support/harness.h (HV_BENCH_HARNESS), run under Wine as
//   WINEPREFIX=$PWD/build/win64/wineprefix WINEDEBUG=-all /usr/lib/wine/wine64 build/win64/bench_request_roundtrip.exe
#ifdef HV_BENCH_HARNESS
#include "bench/support/harness.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bare_pipe_server.h"
#include "lib/context/context.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/logger/logger.h"
#include "lib/runtime/logger/queued_writer.h"
#include "src/handlers/handler.h"
#include "src/infrastructure/logger.h"
#include "src/router/plugin_server.h"

namespace {

// One request on a new connection; the answer, or nothing when any step failed.
std::optional<hv::protocol::Response> RoundTrip(const std::string& pipe, const std::string& path) {
  using namespace hv;
  auto client = namedpipes::GetPipeClient();
  auto conn = client->DialPipe(pipe, std::chrono::milliseconds(2000));
  while (!conn.ok()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    conn = client->DialPipe(pipe, std::chrono::milliseconds(2000));
  }
  auto http = protocol::http::ClientHTTPFactory{}.GetClient(conn->get(), conn->get());
  protocol::Request req = protocol::NewRequest();
  req.Path = path;
  if (!http.SendRequest(req).ok()) return std::nullopt;  // an error
  auto res = http.ReceiveResponse();
  (void)(*conn)->Close();
  if (!res.ok()) return std::nullopt;
  return *res;
}

// One connection attempt that is closed at once, whatever its outcome.
void WakeOnce(const std::string& pipe) {
  auto conn = hv::namedpipes::GetPipeClient()->DialPipe(pipe, std::chrono::milliseconds(200));
  if (conn.ok()) (void)(*conn)->Close();
}

std::string UniquePipe(const std::string& stem) {
  return R"(\\.\pipe\hv-bench-)" + stem + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The agent's end of a log pipe: accepts one connection and reads it to its end.
class LogPipeReader {
 public:
  explicit LogPipeReader(std::string pipe) : pipe_(std::move(pipe)) {
    auto listener = hv::namedpipes::GetPipeServer()->CreatePipe(pipe_);
    if (!listener.ok()) return;
    listener_ = std::move(listener).value();
    reader_ = std::thread([this] {
      auto conn = listener_->Accept();
      if (!conn.ok()) return;
      char buffer[4096];
      for (;;) {
        auto n = (*conn)->Read(std::span<char>(buffer, sizeof buffer));
        if (!n.ok() || *n == 0) break;
      }
      (void)(*conn)->Close();
    });
  }
  ~LogPipeReader() {
    if (!listener_) return;
    (void)listener_->Close();  // ends an Accept still waiting
    reader_.join();
  }
  const std::string& pipe() const { return pipe_; }

 private:
  const std::string pipe_;
  std::unique_ptr<hv::namedpipes::Listener> listener_;
  std::thread reader_;
};

// The request server with the routes of the version request, serving on a thread of its own
// until the object ends. With a level, its logger is made as the plugin's is: that level,
// records through the log pipe's queue to a LogPipeReader; without one, the discard logger.
class ServedPlugin {
 public:
  explicit ServedPlugin(std::optional<hv::logger::LogLevel> level) {
    using namespace hv;
    cfg_.PluginPath.Processes = "/proc";
    cfg_.PluginPath.VersionInfo = "/version";
    cfg_.PluginPath.Shutdown = "/shutdown";
    cfg_.AgentPath.Data = "/agent";
    cfg_.InputPipe = UniquePipe("roundtrip");
    if (level) {
      log_reader_ = std::make_unique<LogPipeReader>(UniquePipe("log"));
      logger::Config log_cfg;
      log_cfg.Name = "bench-" + std::to_string(level->order);
      log_cfg.ServiceName = std::string(infrastructure::kServiceName);
      log_cfg.LogLevel = *level;
      log_cfg.Destination = logger::STDERR;
      log_ = std::make_shared<logger::Logger>(std::move(log_cfg));
      auto conn = namedpipes::GetPipeClient()->DialPipe(log_reader_->pipe(), std::chrono::seconds(2));
      if (!conn.ok()) return;
      queue_ = infrastructure::QueueRecordsTo(log_, std::move(conn).value());
    } else {
      log_ = logger::GetViaName("Discard-Logger");
    }
    auto [ctx, cancel] = context::WithCancel(context::Background());
    cancel_ = cancel;
    auto registry = handlers::NewHandler({}, cfg_, log_, cancel, nullptr, "bench");
    server_ = std::make_unique<router::PluginServer>(cfg_, log_, registry, nullptr, ctx, cancel, nullptr);
    server_->end_process = [](std::string_view) {};
    loop_ = std::thread([this, ctx] { (void)server_->Process(ctx); });
    first_ = RoundTrip(cfg_.InputPipe, "/version");  // the listener is up
  }
  ~ServedPlugin() {
    if (!loop_.joinable()) return;
    cancel_();
    // Lets a loop that waits in Accept see the cancellation; a loop that saw it already has
    // closed the pipe, and the one attempt fails.
    WakeOnce(cfg_.InputPipe);
    loop_.join();
    if (queue_) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      (void)queue_->Flush(deadline);
      queue_->Close(std::chrono::seconds(1));
      (void)queue_->Join(deadline);
    }
  }
  // The answer to the first request; none when the server could not be started.
  const std::optional<hv::protocol::Response>& first() const { return first_; }
  const std::string& pipe() const { return cfg_.InputPipe; }

 private:
  hv::config::Config cfg_;
  std::unique_ptr<LogPipeReader> log_reader_;
  std::shared_ptr<hv::logger::Log> log_;
  std::shared_ptr<hv::logger::QueuedWriter> queue_;
  hv::context::CancelFunc cancel_;
  std::unique_ptr<hv::router::PluginServer> server_;
  std::thread loop_;
  std::optional<hv::protocol::Response> first_;
};

void BM_VersionRequestRoundTrip(benchmark::State& state) {
  ServedPlugin plugin(std::nullopt);
  for (auto _ : state) {
    auto res = RoundTrip(plugin.pipe(), "/version");
    if (!res || res->Status != 200) state.SkipWithError("version request failed");
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_VersionRequestRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the pipe transport's shared machinery running, as the request server's waiting Accept
// does while the bare server is measured: a side listener with an Accept waiting on it. On
// Windows that machinery is the completion port and its delivery thread, which the transport
// starts and ends with every connection when nothing else holds it; without the keeper the
// floor would pay for that on each round trip and the plugin's round trip would not.
class TransportKeeper {
 public:
  explicit TransportKeeper(const std::string& pipe) {
    auto listener = hv::namedpipes::GetPipeServer()->CreatePipe(pipe);
    if (!listener.ok()) return;
    listener_ = std::move(listener).value();
    waiter_ = std::thread([this] { (void)listener_->Accept(); });
  }
  ~TransportKeeper() {
    if (!listener_) return;
    (void)listener_->Close();  // ends the waiting Accept
    waiter_.join();
  }

 private:
  std::unique_ptr<hv::namedpipes::Listener> listener_;
  std::thread waiter_;
};

std::string AnswerOfSize(std::size_t body_size, bool with_length) {
  const std::string body(body_size, 'v');
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" +
         (with_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) + "\r\n" + body;
}

// The floor: accept, read up to the end of the head, write a fixed answer of the version
// answer's size, close. No parsing, routing or handlers. With argument 0 the answer is framed
// as the plugin frames its answers (no Content-Length: the body ends with the connection, so
// the client reads on to the end of the stream), which makes it the same exchange; with 1 it
// carries a Content-Length and the client stops after the body.
void BM_BarePipeRoundTrip(benchmark::State& state) {
  const std::string pipe = UniquePipe("bare");
  TransportKeeper keeper(pipe + "-keeper");
  auto server = hv::bench::StartBarePipeServer(pipe, AnswerOfSize(180, state.range(0) != 0));
  if (!server.ok()) {
    state.SkipWithError(("bare server failed: " + server.error().Text()).c_str());
    return;
  }
  (void)RoundTrip(pipe, "/version");
  for (auto _ : state) {
    auto res = RoundTrip(pipe, "/version");
    if (!res || res->Status != 200) state.SkipWithError("bare request failed");
    benchmark::DoNotOptimize(res);
  }
  (*server)->Stop();
}
BENCHMARK(BM_BarePipeRoundTrip)->ArgName("content_length")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

constexpr int kRoundRequests = 3000;
constexpr int kRounds = 7;

struct RoundFigures {
  double p50_us = 0;
  double per_second = 0;
};

// kRoundRequests sequential requests; false when one failed.
bool MeasureRound(const std::string& pipe, RoundFigures& out) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> took(kRoundRequests);
  const auto round_start = Clock::now();
  for (double& us : took) {
    const auto start = Clock::now();
    auto res = RoundTrip(pipe, "/version");
    us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!res || res->Status != 200) return false;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - round_start).count();
  std::nth_element(took.begin(), took.begin() + kRoundRequests / 2, took.end());
  out.p50_us = took[kRoundRequests / 2];
  out.per_second = kRoundRequests / seconds;
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The comparison (see the top of the file): argument 0 logs at INFO, 1 at DEBUG.
void BM_RoundTripAgainstFloor(benchmark::State& state) {
  ServedPlugin plugin(state.range(0) != 0 ? hv::logger::DEBUG : hv::logger::INFO);
  if (!plugin.first() || !plugin.first()->Body) {
    state.SkipWithError("the request server did not answer");
    return;
  }
  // The floor answers with the bytes of the request server's own answer.
  auto answer = hv::protocol::http::SerializeResponse(*plugin.first());
  if (!answer.ok()) {
    state.SkipWithError("the version answer cannot be framed");
    return;
  }
  const std::string bare_pipe = UniquePipe("floor");
  auto floor = hv::bench::StartBarePipeServer(bare_pipe, std::move(answer).value());
  if (!floor.ok()) {
    state.SkipWithError(("bare server failed: " + floor.error().Text()).c_str());
    return;
  }
  (void)RoundTrip(bare_pipe, "/version");
  std::vector<double> plugin_p50, floor_p50, p50_ratio, throughput_ratio;
  for (auto _ : state) {
    RoundFigures ours, bare;
    if (!MeasureRound(plugin.pipe(), ours) || !MeasureRound(bare_pipe, bare)) {
      state.SkipWithError("a request failed");
      break;
    }
    plugin_p50.push_back(ours.p50_us);
    floor_p50.push_back(bare.p50_us);
    p50_ratio.push_back(ours.p50_us / bare.p50_us);
    throughput_ratio.push_back(ours.per_second / bare.per_second);
  }
  (*floor)->Stop();
  if (p50_ratio.empty()) return;
  state.counters["plugin_p50_us"] = Median(plugin_p50);
  state.counters["floor_p50_us"] = Median(floor_p50);
  state.counters["p50_ratio"] = Median(p50_ratio);
  state.counters["throughput_ratio"] = Median(throughput_ratio);
}
BENCHMARK(BM_RoundTripAgainstFloor)->ArgName("log_level")->Arg(0)->Arg(1)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
