#include "src/router/plugin_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/context/clock.h"
#include "tests/support/recording_log.h"

namespace hv::router {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StringWriter final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    out.append(data);
    return Error();
  }
  std::string out;
};

// A handler answering with a fixed result.
class FixedHandler final : public handlers::PipeHandler {
 public:
  explicit FixedHandler(protocol::Response response) : response_(std::move(response)) {}
  explicit FixedHandler(Error error) : error_(std::move(error)) {}
  Result<protocol::Response> Handle(const protocol::Request&) override {
    if (!error_.ok()) return error_;
    return response_;
  }

 private:
  protocol::Response response_;
  Error error_;
};

protocol::Response TextResponse(std::string body) {
  protocol::Response r = protocol::NewResponse();
  r.Headers.SetKeyValue("Content-Type", "text/plain");
  r.Body = std::move(body);
  return r;
}

class FakeRegistry final : public handlers::HandlerInteractor {
 public:
  std::shared_ptr<handlers::PipeHandler> GetHandler(std::string_view name) override {
    if (name == "version") return std::make_shared<FixedHandler>(TextResponse("version-answer"));
    if (name == "proc") return std::make_shared<FixedHandler>(TextResponse("proc-answer"));
    if (name == "relations") return std::make_shared<FixedHandler>(Error("failed to get relations; error: boom"));
    if (name == "shutdown") return std::make_shared<FixedHandler>(TextResponse("shutdown-answer"));
    return nullptr;
  }
};

config::Config TestConfig() {
  config::Config cfg;
  cfg.PluginPath.Processes = "/proc";
  cfg.PluginPath.VersionInfo = "/version";
  cfg.PluginPath.Shutdown = "/version";  // same template as VersionInfo: the earlier route wins
  cfg.PluginPath.RelationsInfo = "/relations";
  cfg.AgentPath.Data = "/agent";
  cfg.BrokerDataPath.ErrorsPath = "/errors";
  return cfg;
}

struct Served {
  std::string response;
  std::vector<testing::RecordingLog::Record> log;
};

Served Serve(const std::string& request_bytes) {
  auto log = std::make_shared<testing::RecordingLog>();
  PluginServer server(TestConfig(), log, std::make_shared<FakeRegistry>(), nullptr, context::Background(), [] {},
                      nullptr);
  protocol::BytesReader in(request_bytes);
  StringWriter out;
  server.handleRequest(in, out);
  return {out.out, log->records()};
}

TEST(PluginServer, RoutesByPathWhateverTheMethod) {
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    Served s = Serve(std::string(method) + " /version HTTP/1.1\r\n\r\n");
    EXPECT_THAT(s.response, HasSubstr("HTTP/1.1 200 OK\r\n")) << method;
    EXPECT_THAT(s.response, HasSubstr("\r\n\r\nversion-answer")) << method;
  }
}

TEST(PluginServer, MatchingRules) {
  struct Case {
    std::string target;
    std::string want_status_line;
    std::string want_body;
  } cases[] = {
      {"/version?y=1", "HTTP/1.1 200 OK", "version-answer"},   // query ignored for matching
      {"/version/", "HTTP/1.1 404 Not Found", "ErrInvalidPluginPath"},  // trailing slash
      {"/Version", "HTTP/1.1 404 Not Found", "ErrInvalidPluginPath"},   // case-sensitive
      {"/proc", "HTTP/1.1 200 OK", "proc-answer"},
      {"/perf", "HTTP/1.1 404 Not Found", "ErrInvalidPluginPath"},  // empty template never matches
  };
  for (const auto& c : cases) {
    Served s = Serve("GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.response.substr(0, s.response.find("\r\n")), c.want_status_line) << c.target;
    EXPECT_EQ(s.response.substr(s.response.find("\r\n\r\n") + 4), c.want_body) << c.target;
  }
}

// The routes are made once per server, but every request gets a handler of its own: a
// handler that counts its requests answers 1 each time, and only the route that serves the
// request makes a handler.
TEST(PluginServer, EveryRequestGetsAFreshHandlerOfItsRouteOnly) {
  class CountingHandler final : public handlers::PipeHandler {
   public:
    Result<protocol::Response> Handle(const protocol::Request&) override {
      return TextResponse(std::to_string(++served_));
    }

   private:
    int served_ = 0;
  };
  class CountingRegistry final : public handlers::HandlerInteractor {
   public:
    std::shared_ptr<handlers::PipeHandler> GetHandler(std::string_view name) override {
      if (name != "version" && name != "proc") return nullptr;
      ++made[std::string(name)];
      return std::make_shared<CountingHandler>();
    }
    std::map<std::string, int> made;
  };
  auto registry = std::make_shared<CountingRegistry>();
  PluginServer server(TestConfig(), std::make_shared<testing::RecordingLog>(), registry, nullptr,
                      context::Background(), [] {}, nullptr);
  for (int i = 0; i < 3; ++i) {
    protocol::BytesReader in("GET /version HTTP/1.1\r\n\r\n");
    StringWriter out;
    server.handleRequest(in, out);
    EXPECT_EQ(out.out.substr(out.out.find("\r\n\r\n") + 4), "1") << "request " << i;
  }
  // One look per name when the routes are made, then one handler per request served.
  EXPECT_EQ(registry->made["version"], 1 + 3);
  EXPECT_EQ(registry->made["proc"], 1) << "a route that served nothing made handlers";
}

TEST(PluginServer, ErrorResponsesCarryTheCodeHeaderAndNoLength) {
  Served not_found = Serve("GET /nowhere HTTP/1.1\r\n\r\n");
  EXPECT_EQ(not_found.response,
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            "Varentide-Plugin-Error-Code: ErrInvalidPluginPath\r\nX-Request-Id: \r\n\r\nErrInvalidPluginPath");
  ASSERT_FALSE(not_found.log.empty());
  // An empty error code leaves one blank in front of the message.
  EXPECT_EQ(not_found.log.back().message, " Handle request error: ErrInvalidPluginPath");

  Served failed = Serve("GET /relations HTTP/1.1\r\nX-Request-Id: abc\r\n\r\n");
  EXPECT_THAT(failed.response, HasSubstr("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(failed.response, HasSubstr("Varentide-Plugin-Error-Code: failed to get relations; error: boom\r\n"));
  EXPECT_THAT(failed.response, HasSubstr("X-Request-Id: \r\n"));
  EXPECT_THAT(failed.response, Not(HasSubstr("Content-Length")));

  Served malformed = Serve("THIS IS NOT HTTP\r\n\r\n");
  EXPECT_THAT(malformed.response, HasSubstr("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(malformed.response, HasSubstr("Varentide-Plugin-Error-Code: ErrHypervMsgListener\r\n"));
}

TEST(PluginServer, ConnectionClosedBeforeARequestGetsNothingAndNoLog) {
  Served s = Serve("");
  EXPECT_EQ(s.response, "");
  EXPECT_TRUE(s.log.empty());
}

// A client that records what it was asked to post.
class RecordingClient final : public agent::Client {
 public:
  Result<protocol::Response> SendRequest(std::string_view path, protocol::Request request,
                                         std::string_view broker_path) override {
    this->path = std::string(path);
    this->broker = std::string(broker_path);
    body = protocol::ReadAll(request.Body.get()).value();
    if (fail) return Error("failed to connect to pipe 'out': no agent");
    return protocol::NewResponse();
  }
  bool fail = false;
  std::string path, broker, body;
};

TEST(PluginServer, InputPipeThatCannotBeCreatedIsReportedToTheAgent) {
  for (bool agent_down : {false, true}) {
    auto log = std::make_shared<testing::RecordingLog>();
    config::Config cfg = TestConfig();
    cfg.InputPipe = "/nonexistent-folder-for-hv-tests/in.sock";
    cfg.OutputPipe = "out";
    PluginServer server(cfg, log, std::make_shared<FakeRegistry>(), nullptr, context::Background(), [] {}, nullptr);
    auto client = std::make_shared<RecordingClient>();
    client->fail = agent_down;
    std::string client_pipe;
    server.new_client = [&](std::string pipe) {
      client_pipe = pipe;
      return client;
    };
    Error err = server.Process(context::Background());
    EXPECT_EQ(client_pipe, "out");
    EXPECT_EQ(client->path, "/agent");
    EXPECT_EQ(client->broker, "/errors");
    EXPECT_THAT(client->body, HasSubstr("in.sock"));
    auto errors = log->messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("failed to create pipe '/nonexistent-folder-for-hv-tests/in.sock' - "));
    if (agent_down) {
      EXPECT_EQ(err.Text(), "failed to connect to pipe 'out': no agent");
      EXPECT_TRUE(log->messages("INFO").empty());
    } else {
      EXPECT_TRUE(err.ok());
      ASSERT_EQ(log->messages("INFO").size(), 1u);
      EXPECT_THAT(log->messages("INFO")[0], HasSubstr("send error to agent: "));
    }
  }
}

// A connection that has no request (closed before the first byte).
class EmptyConn final : public namedpipes::Conn {
 public:
  Result<std::size_t> Read(std::span<char>) override { return std::size_t{0}; }
  Error Write(std::string_view) override { return Error(); }
  Error Close() override { return Error(); }
  namedpipes::PipeAddr LocalAddr() const override { return {"in"}; }
  namedpipes::PipeAddr RemoteAddr() const override { return {"in"}; }
  Error SetDeadline(namedpipes::Deadline) override { return Error(); }
  Error SetReadDeadline(namedpipes::Deadline) override { return Error(); }
  Error SetWriteDeadline(namedpipes::Deadline) override { return Error(); }
};

// A listener that plays a script of Accept outcomes ('f' = fail, 'c' = a connection) and
// cancels the loop's context when the script is used up.
class ScriptedListener final : public namedpipes::Listener {
 public:
  ScriptedListener(std::string script, context::CancelFunc cancel) : script_(std::move(script)), cancel_(std::move(cancel)) {}
  Result<std::unique_ptr<namedpipes::Conn>> Accept() override {
    const char step = next_ < script_.size() ? script_[next_++] : 'f';
    if (next_ >= script_.size()) cancel_();
    if (step == 'c') return std::unique_ptr<namedpipes::Conn>(std::make_unique<EmptyConn>());
    return Error("The pipe is being closed.");
  }
  Error Close() override { return Error(); }
  namedpipes::PipeAddr Addr() const override { return {"in"}; }

 private:
  std::string script_;
  std::size_t next_ = 0;
  context::CancelFunc cancel_;
};

// A pipe server that records the configuration it is asked for.
class RecordingPipeServer final : public namedpipes::PipeServer {
 public:
  Result<std::unique_ptr<namedpipes::Listener>> CreatePipe(std::string_view, const namedpipes::PipeConfig& config) override {
    configs.push_back(config);
    if (make) return make();
    return Error("open in: refused");
  }
  std::vector<namedpipes::PipeConfig> configs;
  std::function<std::unique_ptr<namedpipes::Listener>()> make;
};

TEST(PluginServer, TheInputPipeGetsTheEmptyConfigurationWhateverTheSecurityKey) {
  for (bool key : {false, true}) {
    config::Config cfg = TestConfig();
    cfg.EnableSecDescOnNamedPipe = key;
    PluginServer server(cfg, std::make_shared<testing::RecordingLog>(), std::make_shared<FakeRegistry>(), nullptr,
                        context::Background(), [] {}, nullptr);
    auto pipes = std::make_shared<RecordingPipeServer>();
    server.pipe_server = pipes;
    server.new_client = [](std::string) { return std::make_shared<RecordingClient>(); };
    (void)server.Process(context::Background());
    ASSERT_EQ(pipes->configs.size(), 1u);
    const namedpipes::PipeConfig& got = pipes->configs[0];
    EXPECT_EQ(got.SecurityDescriptor, "") << key;
    EXPECT_FALSE(got.MessageMode);
    EXPECT_EQ(got.InputBufferSize, 0);
    EXPECT_EQ(got.OutputBufferSize, 0);
  }
}

TEST(PluginServer, AFailingAcceptBacksOffAndIsLoggedOncePerStreak) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::string script;
    std::vector<nanoseconds> pauses;
    std::size_t logged;
  } cases[] = {
      // 11 failures: 10 ms doubling, held at 1 s.
      {"fffffffffff",
       {milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(80), milliseconds(160), milliseconds(320),
        milliseconds(640), milliseconds(1000), milliseconds(1000), milliseconds(1000), milliseconds(1000)},
       1},
      // A served connection ends the streak: the next failure starts at 10 ms and is logged.
      {"fffcff", {milliseconds(10), milliseconds(20), milliseconds(40), milliseconds(10), milliseconds(20)}, 2},
      {"cc", {}, 0},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<testing::RecordingLog>();
    auto [ctx, cancel] = context::WithCancel(context::Background());
    PluginServer server(TestConfig(), log, std::make_shared<FakeRegistry>(), nullptr, ctx, cancel, nullptr);
    auto pipes = std::make_shared<RecordingPipeServer>();
    pipes->make = [&, cancel = cancel] { return std::make_unique<ScriptedListener>(c.script, cancel); };
    server.pipe_server = pipes;
    context::FakeClock clock;
    server.clock = &clock;
    std::string ended_with;
    server.end_process = [&](std::string_view line) { ended_with = std::string(line); };
    (void)server.Process(ctx);
    EXPECT_EQ(ended_with, "server listener and pipes has been closed") << c.script;
    // The last failure of a script is answered after the cancel: its pause ends at once.
    EXPECT_EQ(clock.Requested(), c.pauses) << c.script;
    const auto errors = log->messages("ERROR");
    EXPECT_EQ(errors.size(), c.logged) << c.script;
    for (const auto& e : errors) EXPECT_THAT(e, HasSubstr("error while accepting pipe: The pipe is being closed."));
  }
}

// A client that sends a request with a body the route never reads must still get the whole
// answer: the server reads the rest of the body before closing instead of resetting the
// connection under the client's write or read.
TEST(PluginServer, AnUnreadRequestBodyDoesNotCostTheClientItsAnswer) {
  auto log = std::make_shared<testing::RecordingLog>();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  config::Config cfg = TestConfig();
  cfg.InputPipe = R"(\\.\pipe\hv-plugin-linger-test-)" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  PluginServer server(cfg, log, std::make_shared<FakeRegistry>(), nullptr, ctx, cancel, nullptr);
  server.end_process = [](std::string_view) {};
  std::thread loop([&, ctx = ctx] { (void)server.Process(ctx); });

  auto dial = [&] {
    auto conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, std::chrono::milliseconds(5000));
    for (int i = 0; !conn.ok() && i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, std::chrono::milliseconds(5000));
    }
    return conn;
  };
  for (std::size_t size : {std::size_t{8} << 10, std::size_t{256} << 10, std::size_t{1} << 20}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, attempt " << attempt);
      auto conn = dial();
      ASSERT_TRUE(conn.ok()) << conn.error().Text();
      namedpipes::Conn& c = **conn;
      const std::string request =
          "POST /version HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'b');
      auto written = std::async(std::launch::async, [&] { return c.Write(request); });
      std::string answer;
      char buffer[4096];
      Error read_error;
      for (;;) {
        auto n = c.Read(std::span<char>(buffer, sizeof buffer));
        if (!n.ok()) {
          read_error = n.error();
          break;
        }
        if (*n == 0) break;
        answer.append(buffer, *n);
      }
      Error write_error = written.get();
      EXPECT_TRUE(write_error.ok()) << write_error.Text();
      EXPECT_TRUE(read_error.ok()) << read_error.Text();
      EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
      EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\nversion-answer"));
      c.Close().IgnoreError();
    }
  }
  cancel();
  auto last = dial();  // wakes the pending Accept; the loop then ends
  if (last.ok()) (*last)->Close().IgnoreError();
  loop.join();
}

// One client that sends nothing, or trickles its request a byte at a time, holds the request
// thread no longer than the request time limit: it is answered as an unreadable request and
// the next client is served.
TEST(PluginServer, ASilentOrTricklingClientIsCutOffAtTheRequestTimeLimit) {
  using namespace std::chrono_literals;
  auto log = std::make_shared<testing::RecordingLog>();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  config::Config cfg = TestConfig();
  cfg.InputPipe = R"(\\.\pipe\hv-plugin-limit-test-)" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  PluginServer server(cfg, log, std::make_shared<FakeRegistry>(), nullptr, ctx, cancel, nullptr);
  server.end_process = [](std::string_view) {};
  server.request_time_limit = 300ms;
  std::thread loop([&, ctx = ctx] { (void)server.Process(ctx); });
  auto dial = [&] {
    auto conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, 5000ms);
    for (int i = 0; !conn.ok() && i < 100; ++i) {
      std::this_thread::sleep_for(20ms);
      conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, 5000ms);
    }
    return conn;
  };
  auto read_all = [](namedpipes::Conn& c) {
    std::string answer;
    char buffer[4096];
    (void)c.SetReadDeadline(namedpipes::Clock::now() + 10s);  // hang guard
    for (;;) {
      auto n = c.Read(std::span<char>(buffer, sizeof buffer));
      if (!n.ok() || *n == 0) break;
      answer.append(buffer, *n);
    }
    return answer;
  };
  const std::string request = "GET /version HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickling" : "silent");
    auto stuck = dial();
    ASSERT_TRUE(stuck.ok()) << stuck.error().Text();
    std::atomic<bool> stop{false};
    std::thread sender([&, c = stuck->get()] {
      for (std::size_t i = 0; trickle && !stop && i < request.size(); ++i) {
        if (!c->Write(request.substr(i, 1)).ok()) break;
        std::this_thread::sleep_for(100ms);  // the whole request would take 4 s
      }
    });
    const auto start = namedpipes::Clock::now();
    const std::string cut = read_all(**stuck);
    stop = true;
    sender.join();
    EXPECT_THAT(cut, ::testing::StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(cut, HasSubstr("ErrHypervMsgListener"));
    EXPECT_LT(namedpipes::Clock::now() - start, 3s);  // long before the trickle would end
    (void)(*stuck)->Close();

    auto next = dial();
    ASSERT_TRUE(next.ok()) << next.error().Text();
    ASSERT_TRUE((*next)->Write(request).ok());
    EXPECT_THAT(read_all(**next), ::testing::EndsWith("\r\n\r\nversion-answer"));
    (void)(*next)->Close();
  }
  cancel();
  auto last = dial();  // wakes the pending Accept; the loop then ends
  if (last.ok()) (void)(*last)->Close();
  loop.join();
}

TEST(PluginServer, ShutdownEndsTheLoopAfterItsOwnConnection) {
  auto log = std::make_shared<testing::RecordingLog>();
  auto [ctx, cancel] = context::WithCancel(context::Background());
  config::Config cfg = TestConfig();
  cfg.InputPipe = R"(\\.\pipe\hv-plugin-server-test-)" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());

  // The shutdown route cancels the root context.
  class CancellingRegistry final : public handlers::HandlerInteractor {
   public:
    explicit CancellingRegistry(context::CancelFunc c) : cancel_(std::move(c)) {}
    std::shared_ptr<handlers::PipeHandler> GetHandler(std::string_view name) override {
      if (name != "version") return nullptr;
      class H final : public handlers::PipeHandler {
       public:
        explicit H(context::CancelFunc c) : c_(std::move(c)) {}
        Result<protocol::Response> Handle(const protocol::Request&) override {
          c_();
          return TextResponse("STOP NOW");
        }
        context::CancelFunc c_;
      };
      return std::make_shared<H>(cancel_);
    }
    context::CancelFunc cancel_;
  };

  PluginServer server(cfg, log, std::make_shared<CancellingRegistry>(cancel), nullptr, ctx, cancel, nullptr);
  std::string ended_with;
  server.end_process = [&](std::string_view line) { ended_with = std::string(line); };
  std::thread loop([&] { (void)server.Process(ctx); });

  auto conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, std::chrono::milliseconds(5000));
  for (int i = 0; !conn.ok() && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    conn = namedpipes::GetPipeClient()->DialPipe(cfg.InputPipe, std::chrono::milliseconds(5000));
  }
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto client = protocol::http::ClientHTTPFactory{}.GetClient(conn->get(), conn->get());
  protocol::Request req = protocol::NewRequest();
  req.Path = "/version";
  ASSERT_TRUE(client.SendRequest(req).ok());
  auto res = client.ReceiveResponse();
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->Body.value_or(""), "STOP NOW");
  loop.join();
  EXPECT_EQ(ended_with, "server listener and pipes has been closed");
  EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace hv::router
