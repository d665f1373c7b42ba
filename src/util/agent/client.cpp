#include "src/util/agent/client.h"

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
#include "lib/util/duration.h"
#include "lib/util/format.h"

namespace hv::agent {

Result<protocol::Response> Client::Send(std::string_view path, std::string body, std::string_view broker_path) {
  protocol::Request request = protocol::NewRequest();
  request.Body = protocol::NewBodyReader(std::move(body));
  return SendRequest(path, std::move(request), broker_path);
}

Result<protocol::Response> Client::SendJSONText(std::string_view path, std::string json,
                                                std::string_view broker_path) {
  json.push_back('\n');
  return Send(path, std::move(json), broker_path);
}

Result<protocol::Response> Client::SendRequestContext(const context::Context& ctx, std::string_view path,
                                                      protocol::Request request, std::string_view broker_path) {
  if (ctx.Done()) return ctx.Err();
  return SendRequest(path, std::move(request), broker_path);
}

namespace {

// The answer deadline of one post: a watchdog thread waits out the limit on the clock and
// then closes the connection, which ends the write or read the post is waiting in. End()
// (or the destructor) stops the watchdog and joins it.
class AnswerDeadline {
 public:
  // Throws std::system_error when the watchdog cannot be started.
  AnswerDeadline(context::Clock& clock, std::chrono::nanoseconds limit, std::shared_ptr<namedpipes::Conn> conn) {
    std::tie(waiting_, end_) = context::WithCancel(context::Background());
    watchdog_ = std::thread([&clock, limit, waiting = waiting_, conn = std::move(conn), passed = passed_] {
      if (clock.Sleep(waiting, limit)) {
        passed->store(true);
        (void)conn->Close();
      }
    });
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;
  ~AnswerDeadline() { End(); }

  void End() {
    end_();
    if (watchdog_.joinable()) watchdog_.join();
  }
  // True when the limit passed and the connection was closed for it.
  bool Passed() const { return passed_->load(); }

 private:
  context::Context waiting_;
  context::CancelFunc end_;
  std::shared_ptr<std::atomic<bool>> passed_ = std::make_shared<std::atomic<bool>>(false);
  std::thread watchdog_;
};

// A client whose every post is bound to one context.
class contextClient final : public Client {
 public:
  contextClient(std::shared_ptr<Client> inner, context::Context ctx) : inner_(std::move(inner)), ctx_(std::move(ctx)) {}
  Result<protocol::Response> SendRequest(std::string_view path, protocol::Request request,
                                         std::string_view broker_path) override {
    return inner_->SendRequestContext(ctx_, path, std::move(request), broker_path);
  }
  Result<protocol::Response> SendRequestContext(const context::Context& ctx, std::string_view path,
                                                protocol::Request request, std::string_view broker_path) override {
    // Both contexts end the post: the one given here and the bound one.
    auto [both, cancel] = context::WithCancel(ctx);
    context::CallbackRegistration on_bound = ctx_.OnCancel(cancel);
    Result<protocol::Response> response = inner_->SendRequestContext(both, path, std::move(request), broker_path);
    on_bound.Release();
    cancel();
    return response;
  }

 private:
  std::shared_ptr<Client> inner_;
  context::Context ctx_;
};

}  // namespace

std::shared_ptr<Client> WithContext(std::shared_ptr<Client> client, context::Context ctx) {
  return std::make_shared<contextClient>(std::move(client), std::move(ctx));
}

Result<protocol::Response> pipeClient::SendRequest(std::string_view path, protocol::Request request,
                                                   std::string_view broker_path) {
  return SendRequestContext(context::Background(), path, std::move(request), broker_path);
}

Result<protocol::Response> pipeClient::SendRequestContext(const context::Context& ctx, std::string_view path,
                                                          protocol::Request request, std::string_view broker_path) {
  if (ctx.Done()) return ctx.Err();
  auto dialed = namedpipes::GetPipeClient()->DialPipe(pipeName_, ttl_);
  if (!dialed.ok()) return Errorf("failed to connect to pipe '%s': %s", pipeName_, dialed.error());
  // Shared with the cancel callback, which may run on another thread while this one waits in
  // a write or a read: closing the connection ends that wait at once.
  std::shared_ptr<namedpipes::Conn> conn = std::move(dialed).value();

  std::optional<AnswerDeadline> deadline;
  try {
    deadline.emplace(*clock_, answer_timeout_, conn);
  } catch (const std::system_error& e) {
    (void)conn->Close();
    return Errorf("failed to start the answer timer: %s", std::string_view(e.what()));
  }

  context::CallbackRegistration on_cancel = ctx.OnCancel([conn] { (void)conn->Close(); });
  // A connection closed by the cancellation reports "context canceled", one closed at the
  // deadline the time-out; neither reports the closed pipe.
  auto finish = [&](Result<protocol::Response> result) -> Result<protocol::Response> {
    on_cancel.Release();
    deadline->End();
    (void)conn->Close();  // a failure to close is not reported
    if (!result.ok() && ctx.Done()) return ctx.Err();
    if (!result.ok() && deadline->Passed()) {
      return Errorf("no answer from the agent within %s", util::FormatDuration(answer_timeout_));
    }
    return result;
  };

  request.Headers.SetKeyValue(protocol::kHeaderUserAgent, userAgent_);
  request.Headers.SetKeyValue(kHeaderBrokerPath, std::string(broker_path));
  request.Headers.SetKeyValue(kHeaderPersistData, dataPersist_ ? "true" : "false");
  request.Path = std::string(path);

  namedpipes::Conn& c = *conn;
  auto client = protocol::http::ClientHTTPFactory{}.GetClient(&c, &c);
  if (Error err = client.SendRequest(request); !err.ok()) return finish(err);
  return finish(client.ReceiveResponse());
}

std::shared_ptr<Client> NewClient(std::string pipe_name) {
  return NewClientWith(std::move(pipe_name), context::SystemClock());
}

std::shared_ptr<Client> NewClientWith(std::string pipe_name, context::Clock& clock) {
  return std::make_shared<pipeClient>(std::move(pipe_name), std::string(kUserAgent), true, kDialTimeout, clock);
}

}  // namespace hv::agent
