// Round trip of one version request on a new pipe connection each time, through the real
// request server, HTTP framing and pipe transport of this platform.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/context/context.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/logger/logger.h"
#include "src/handlers/handler.h"
#include "src/router/plugin_server.h"

namespace {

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

  auto client = namedpipes::GetPipeClient();
  auto round_trip = [&](const std::string& path) {
    auto conn = client->DialPipe(cfg.InputPipe, std::chrono::milliseconds(2000));
    while (!conn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      conn = client->DialPipe(cfg.InputPipe, std::chrono::milliseconds(2000));
    }
    auto http = protocol::http::ClientHTTPFactory{}.GetClient(conn->get(), conn->get());
    protocol::Request req = protocol::NewRequest();
    req.Path = path;
    (void)http.SendRequest(req);
    auto res = http.ReceiveResponse();
    (void)(*conn)->Close();
    return res;
  };
  (void)round_trip("/version");  // the listener is up
  for (auto _ : state) {
    auto res = round_trip("/version");
    if (!res || res->Status != 200) state.SkipWithError("version request failed");
    benchmark::DoNotOptimize(res);
  }
  cancel();
  (void)round_trip("/version");  // lets the loop see the cancellation
  loop.join();
}
BENCHMARK(BM_VersionRequestRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
