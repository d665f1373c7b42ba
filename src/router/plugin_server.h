// The request server: accepts one connection at a time on the input pipe, reads one
// HTTP/1.1 request, routes it by path to a handler and writes the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/context/reload_slots.h"
#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/runtime/logger/log.h"
#include "lib/context/clock.h"
#include "src/config/config.h"
#include "src/handlers/handler.h"
#include "src/util/agent/client.h"

namespace hv::router {

inline constexpr std::string_view kErrInvalidPluginPath = "ErrInvalidPluginPath";
inline constexpr std::string_view kErrHypervMsgListener = "ErrHypervMsgListener";

// A failing Accept is retried after a pause that starts here and doubles up to the maximum;
// the first failure of a streak is logged.
inline constexpr std::chrono::milliseconds kAcceptRetryFirst{10};
inline constexpr std::chrono::milliseconds kAcceptRetryMax{1000};
// Before a connection is closed, what is left of the request body is read and discarded
// (at most the body limit), for at most this long, so that the client is not reset while
// it still writes and loses the answer. Bytes after the request are never read.
inline constexpr std::chrono::milliseconds kLingerTimeout{1000};
// A client must deliver its whole request within this time from being accepted, and take the
// answer within it once the answer is written; else the connection is cut (a request not
// delivered in time is answered as one that cannot be read), so that one stuck or trickling
// client cannot hold the only request thread. The agent needs milliseconds.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{30'000};

// Makes the reload handler for one connection.
using ReloadHandlerFactory = std::function<std::shared_ptr<handlers::PipeHandler>()>;

class PluginServer {
 public:
  PluginServer(config::Config cfg, std::shared_ptr<logger::Log> log, std::shared_ptr<handlers::HandlerInteractor> handler,
               ReloadHandlerFactory reload, context::Context ctx, context::CancelFunc cancel,
               std::shared_ptr<context::ReloadSlots> reload_slots);

  // Runs the accept loop on the calling thread. Returns only when the input pipe cannot be
  // created, with the error of the report to the agent (none when it was delivered); the end
  // of the loop ends the process through closePipe.
  Error Process(const context::Context& ctx);

  // Serves one request read from in and answered on out.
  void handleRequest(io::Reader& in, io::Writer& out);
  // Reads and discards what the handler left unread of the last request's body, bounded by
  // the body limit; the caller bounds the time with a read deadline.
  void discardUnreadBody();

  // How the process ends after the listener is closed (the fatal path, exit status 1);
  // replaceable for tests.
  std::function<void(std::string_view)> end_process;
  // The agent client used to report an input pipe that cannot be created; replaceable for tests.
  std::function<std::shared_ptr<agent::Client>(std::string)> new_client = agent::NewClient;
  // The pipe server the input pipe is created with (GetPipeServer() when empty) and the clock
  // of the pause after a failing Accept; replaceable for tests.
  std::shared_ptr<namedpipes::PipeServer> pipe_server;
  context::Clock* clock = &context::SystemClock();
  // kRequestTimeLimit; replaceable for tests.
  std::chrono::milliseconds request_time_limit = kRequestTimeLimit;

 private:
  std::vector<protocol::Route> registerRoutes();
  void sendErrorResponse(int status, std::optional<protocol::Response> response, const Error& error);
  void closePipe(namedpipes::Listener& listener);
  // Releases the request and answer that handleRequest kept.
  void releaseServed();

  // Made with the routes at the first request; each connection then sets its own streams.
  std::unique_ptr<protocol::Server> server_;
  std::shared_ptr<io::Reader> unread_body_;  // the body stream of the request being served
  // The request answered last and its answer, released once its connection is closed, so that
  // the client does not wait for the release before it sees the end of the answer.
  std::optional<protocol::Request> served_request_;
  std::optional<protocol::Response> served_response_;
  config::Config config_;
  std::shared_ptr<logger::Log> log_;
  std::shared_ptr<handlers::HandlerInteractor> handler_;
  ReloadHandlerFactory reload_;
  context::Context ctx_;
  context::CancelFunc cancel_;
  std::shared_ptr<context::ReloadSlots> reload_slots_;
};

}  // namespace hv::router
