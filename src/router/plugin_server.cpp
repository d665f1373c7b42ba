#include "src/router/plugin_server.h"

#include <algorithm>
#include <span>
#include <utility>

#include "lib/plugin/protocol/http/http.h"
#include "lib/util/fatal.h"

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
    if (unread_body_) {
      in.SetDeadline(namedpipes::Clock::now() + kLingerTimeout);
      discardUnreadBody();
    }
    if (Error err = (*conn)->Close(); !err.ok()) log_->Error("", "", "Failed to close pipe: %s", err);
  }
  closePipe(**listener);
  return Error();
}

std::vector<protocol::Route> PluginServer::registerRoutes() {
  const config::PluginPath& p = config_.PluginPath;
  std::vector<std::pair<const std::string*, std::shared_ptr<handlers::PipeHandler>>> table;
  table.emplace_back(&p.Processes, handler_->GetHandler("proc"));
  table.emplace_back(&p.VersionInfo, handler_->GetHandler("version"));
  table.emplace_back(&p.Shutdown, handler_->GetHandler("shutdown"));
  table.emplace_back(&p.ReloadConfig, reload_ ? reload_() : nullptr);
  table.emplace_back(&p.Performance, handler_->GetHandler("performance"));
  table.emplace_back(&p.Inventory, handler_->GetHandler("inventory"));
  table.emplace_back(&p.RelationsInfo, handler_->GetHandler("relations"));
  table.emplace_back(&p.PerformanceCounter, handler_->GetHandler("performancecounter"));
  table.emplace_back(&p.Action, handler_->GetHandler("virtualizationaction"));

  std::vector<protocol::Route> routes;
  routes.reserve(table.size());
  for (auto& entry : table) {
    std::shared_ptr<handlers::PipeHandler> h = entry.second;
    if (!h) continue;  // a kind of request this build does not serve: no route, so 404
    routes.push_back(protocol::Route{*entry.first, [h](const protocol::Request& r) { return h->Handle(r); }});
  }
  return routes;
}

void PluginServer::handleRequest(io::Reader& in, io::Writer& out) {
  unread_body_.reset();
  server_ = protocol::http::ServerHTTPFactory{}.GetServer(&in, &out);
  server_->RegisterRoutes(registerRoutes());

  Result<protocol::Request> request = server_->ReceiveRequest();
  if (!request.ok()) {
    if (protocol::IsNoRequest(request.error())) return;
    sendErrorResponse(500, std::nullopt, Error(std::string(kErrHypervMsgListener)));
    return;
  }
  unread_body_ = request->Body;
  log_->Debug("", "GET: %v", request->Path);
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
