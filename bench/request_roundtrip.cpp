// Round trip of one version request on a new pipe connection each time, through the real
// request server, HTTP framing and pipe transport of this platform; beside it the same client
// against a bare server on the same pipe mechanism (Unix-domain socket, Win32 named pipe) that
// answers with fixed bytes, so that the cost of the request server itself is read as the ratio
// of the two in one run. The logger is the discard logger at its INFO level.
//
// Linux: build/linux/bench_request_roundtrip (Google Benchmark). Windows: the same source with
// the small harness of bench/support/harness.h (HV_BENCH_HARNESS), run under Wine as
//   WINEPREFIX=$PWD/build/win64/wineprefix WINEDEBUG=-all /usr/lib/wine/wine64 build/win64/bench_request_roundtrip.exe
#ifdef HV_BENCH_HARNESS
#include "bench/support/harness.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/bare_pipe_server.h"
#include "lib/context/context.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/logger/logger.h"
#include "src/handlers/handler.h"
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

void BM_VersionRequestRoundTrip(benchmark::State& state) {
  using namespace hv;
  config::Config cfg;
  cfg.PluginPath.Processes = "/proc";
  cfg.PluginPath.VersionInfo = "/version";
  cfg.PluginPath.Shutdown = "/shutdown";
  cfg.AgentPath.Data = "/agent";
  cfg.InputPipe = R"(\\.\pipe\hv-bench-roundtrip-)" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  auto log = logger::GetViaName("Discard-Logger");
  auto [ctx, cancel] = context::WithCancel(context::Background());
  auto registry = handlers::NewHandler({}, cfg, log, cancel, nullptr, "bench");
  router::PluginServer server(cfg, log, registry, nullptr, ctx, cancel, nullptr);
  server.end_process = [](std::string_view) {};
  std::thread loop([&] { (void)server.Process(ctx); });

  auto round_trip = [&](const std::string& path) { return RoundTrip(cfg.InputPipe, path); };
  (void)round_trip("/version");  // the listener is up
  for (auto _ : state) {
    auto res = round_trip("/version");
    if (!res || res->Status != 200) state.SkipWithError("version request failed");
    benchmark::DoNotOptimize(res);
  }
  cancel();
  // Lets a loop that waits in Accept see the cancellation; a loop that saw it already has
  // closed the pipe, and the one attempt fails.
  WakeOnce(cfg.InputPipe);
  loop.join();
}
BENCHMARK(BM_VersionRequestRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the pipe transport's shared machinery running, as the request server's waiting Accept
// does while the benchmark above runs: a side listener with an Accept waiting on it. On Windows
// that machinery is the completion port and its delivery thread, which the transport starts
// and ends with every connection when nothing else holds it; without the keeper the floor
// would pay for that on each round trip and the plugin's round trip would not.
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

// The floor: accept, read up to the end of the head, write a fixed answer of the version
// answer's size, close. No parsing, routing or handlers. With argument 0 the answer is framed
// as the plugin frames its answers (no Content-Length: the body ends with the connection, so
// the client reads on to the end of the stream), which makes it the same exchange; with 1 it
// carries a Content-Length and the client stops after the body.
void BM_BarePipeRoundTrip(benchmark::State& state) {
  const std::string pipe =
      R"(\\.\pipe\hv-bench-bare-)" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string body(180, 'v');
  const bool with_length = state.range(0) != 0;
  const std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                             (with_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) +
                             "\r\n" + body;
  TransportKeeper keeper(pipe + "-keeper");
  auto server = hv::bench::StartBarePipeServer(pipe, answer);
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

}  // namespace

BENCHMARK_MAIN();
