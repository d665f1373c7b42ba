#include "src/router/plugin_server.h"

#include <algorithm>
#include <span>
#include <utility>

#include "lib/plugin/protocol/http/http.h"
#include "lib/runtime/logger/queued_writer.h"
#include "lib/util/fatal.h"
#include "lib/util/strings.h"

namespace hv::router {

PluginServer::PluginServer(config::Config cfg, std::shared_ptr<logger::Log> log,
                           std::shared_ptr<handlers::HandlerInteractor> handler, ReloadHandlerFactory reload,
                           context::Context ctx, context::CancelFunc cancel,
                           std::shared_ptr<context::ReloadSlots> reload_slots)
    : end_process([](std::string_view line) { FatalLine(line); }),
      config_(std::move(cfg)),
      log_(std::move(log)),
      handler_(std::move(handler)),
      reload_(std::move(reload)),
      ctx_(std::move(ctx)),
      cancel_(std::move(cancel)),
      reload_slots_(std::move(reload_slots)) {}

Error PluginServer::Process(const context::Context& ctx) {
  const namedpipes::PipeConfig pipe_config = namedpipes::InputPipeConfig();
  if (!pipe_server) pipe_server = namedpipes::GetPipeServer();
  auto listener = pipe_server->CreatePipe(config_.InputPipe, pipe_config);
  if (!listener.ok()) {
    const Error create_error = listener.error();
    log_->Error("", "", "failed to create pipe '%s' - %s", config_.InputPipe, create_error);
    auto client = new_client(config_.OutputPipe);
    auto sent = client->Send(config_.AgentPath.Data, create_error.Text(), config_.BrokerDataPath.ErrorsPath);
    HV_RETURN_IF_ERROR(sent);
    log_->Info("", "send error to agent: %s", create_error);
    return Error();
  }

  std::chrono::milliseconds retry_pause{0};  // 0: the last Accept succeeded
  while (!ctx.Done()) {
    auto conn = (*listener)->Accept();
    if (!conn.ok()) {
      // A listener that keeps failing must not spin: pause, longer each time, log once.
      if (retry_pause.count() == 0) {
        log_->Error("", "", "error while accepting pipe: %s", conn.error());
        retry_pause = kAcceptRetryFirst;
      } else {
        retry_pause = std::min(retry_pause * 2, kAcceptRetryMax);
      }
      clock->Sleep(ctx, retry_pause);
      continue;
    }
    retry_pause = std::chrono::milliseconds(0);
    namedpipes::Conn& c = **conn;
    namedpipes::DeadlineReader in(c, namedpipes::Clock::now() + request_time_limit);
    namedpipes::DeadlineWriter out(c, request_time_limit);
    handleRequest(in, out);
    // The answer is complete: the client sees its end now, not after the clean-up below.
    (void)c.ShutdownWrite();
    if (unread_body_) {
      in.SetDeadline(namedpipes::Clock::now() + kLingerTimeout);
      discardUnreadBody();
    }
    if (Error err = (*conn)->Close(); !err.ok()) log_->Error("", "", "Failed to close pipe: %s", err);
    // The client has its whole answer: now the rest of the request's work.
    releaseServed();
    logger::WakeDeferred();
  }
  closePipe(**listener);
  return Error();
}

std::vector<protocol::Route> PluginServer::registerRoutes() {
  const config::PluginPath& p = config_.PluginPath;
  // The handler of a route is made afresh for every request it serves; a name the registry
  // has no handler for (or no reload factory) is a kind of request this build does not
  // serve: no route, so 404.
  using MakeHandler = std::function<std::shared_ptr<handlers::PipeHandler>()>;
  auto registry = [this](std::string_view name) -> MakeHandler {
    if (!handler_->GetHandler(name)) return nullptr;
    return [registry = handler_, name] { return registry->GetHandler(name); };
  };
  std::vector<std::pair<const std::string*, MakeHandler>> table;
  table.emplace_back(&p.Processes, registry("proc"));
  table.emplace_back(&p.VersionInfo, registry("version"));
  table.emplace_back(&p.Shutdown, registry("shutdown"));
  table.emplace_back(&p.ReloadConfig, reload_);
  table.emplace_back(&p.Performance, registry("performance"));
  table.emplace_back(&p.Inventory, registry("inventory"));
  table.emplace_back(&p.RelationsInfo, registry("relations"));
  table.emplace_back(&p.PerformanceCounter, registry("performancecounter"));
  table.emplace_back(&p.Action, registry("virtualizationaction"));

  std::vector<protocol::Route> routes;
  routes.reserve(table.size());
  for (auto& [path, make] : table) {
    if (!make) continue;
    routes.push_back(protocol::Route{*path, [make = std::move(make)](const protocol::Request& r) -> Result<protocol::Response> {
      std::shared_ptr<handlers::PipeHandler> h = make();
      if (!h) return Error(std::string(kErrInvalidPluginPath));
      return h->Handle(r);
    }});
  }
  return routes;
}

void PluginServer::handleRequest(io::Reader& in, io::Writer& out) {
  unread_body_.reset();
  releaseServed();
  // The routes and their path router are made once and serve every connection.
  if (!server_) {
    server_ = protocol::http::ServerHTTPFactory{}.GetServer(&in, &out);
    server_->RegisterRoutes(registerRoutes());
  } else {
    server_->SetReqRespStream(&in, &out);
  }

  Result<protocol::Request> request = server_->ReceiveRequest();
  if (!request.ok()) {
    if (protocol::IsNoRequest(request.error())) return;
    sendErrorResponse(500, std::nullopt, Error(std::string(kErrHypervMsgListener)));
    return;
  }
  unread_body_ = request->Body;
  if (log_->Enabled(logger::DEBUG)) {
    // Queued in its place among the records; the log pipe's writer thread is woken for it
    // once the connection is closed (or by the next record written without deferral).
    logger::DeferWake defer;
    log_->Debug("", "GET: %v", util::CutEchoed(request->Path));
  }
  if (!request->Route) {
    sendErrorResponse(404, std::nullopt, Error(std::string(kErrInvalidPluginPath)));
    return;
  }
  Result<protocol::Response> response = request->Route->Handle(*request);
  if (!response.ok()) {
    sendErrorResponse(500, std::nullopt, response.error());
    return;
  }
  if (Error err = server_->SendResponse(*response); !err.ok()) log_->Error("", "", "failed to send response: %s", err);
  served_request_ = std::move(*request);
  served_response_ = std::move(*response);
}

void PluginServer::releaseServed() {
  served_request_.reset();
  served_response_.reset();
}

void PluginServer::discardUnreadBody() {
  std::shared_ptr<io::Reader> body = std::move(unread_body_);
  if (!body) return;
  // The body stream itself stops at the end of the request and fails past the body limit.
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = body->Read(std::span<char>(buffer, sizeof buffer));
    if (!n.ok() || *n == 0) return;
  }
}

void PluginServer::sendErrorResponse(int status, std::optional<protocol::Response> response, const Error& error) {
  log_->Error("", "", "Handle request error: %s", error);
  protocol::Response r = response ? std::move(*response) : protocol::NewResponse();
  r.SetError(status, error);
  if (Error err = server_->SendResponse(r); !err.ok()) log_->Error("", "", "failed to send response: %s", err);
}

void PluginServer::closePipe(namedpipes::Listener& listener) {
  if (Error err = listener.Close(); !err.ok()) {
    end_process("Failed to close pipe: " + err.Text());
    return;
  }
  end_process("server listener and pipes has been closed");
}

}  // namespace hv::router
