// The agent client: posts records and error reports to the agent's output pipe, one
// HTTP/1.1 POST per connection, with the broker-path and persist headers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/context/clock.h"
#include "lib/context/context.h"
#include "lib/json/marshal.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/util/error.h"

namespace hv::agent {

inline constexpr std::string_view kUserAgent = "longRunningPlugin";
inline constexpr std::string_view kHeaderBrokerPath = "Varentide-Plugin-Broker-Path";
inline constexpr std::string_view kHeaderPersistData = "Varentide-Plugin-Persist-Data";
inline constexpr std::chrono::seconds kDialTimeout{30};
// How long a connected post waits for the agent to take the request and answer it.
inline constexpr std::chrono::seconds kAnswerTimeout{60};

class Client {
 public:
  virtual ~Client() = default;

  // Posts request to path with the broker path; the agent's response whatever its status.
  virtual Result<protocol::Response> SendRequest(std::string_view path, protocol::Request request,
                                                 std::string_view broker_path) = 0;

  // SendRequest that gives up when ctx ends: a post waiting on the agent (writing the request
  // or reading the answer) has its connection closed and fails with "context canceled". A
  // connect that waits for a busy pipe ends by its own time-out. This default only refuses to
  // start once ctx has ended; the pipe client interrupts a post in flight.
  virtual Result<protocol::Response> SendRequestContext(const context::Context& ctx, std::string_view path,
                                                        protocol::Request request, std::string_view broker_path);

  // Posts bytes as the body.
  Result<protocol::Response> Send(std::string_view path, std::string body, std::string_view broker_path);

  // Posts value as JSON followed by one line break. A value that cannot be written is
  // returned as the error and nothing is sent.
  template <class T>
  Result<protocol::Response> SendJSON(std::string_view path, const T& value, std::string_view broker_path) {
    Result<std::string> text = json::Marshal(value);
    HV_RETURN_IF_ERROR(text);
    return SendJSONText(path, std::move(text).value(), broker_path);
  }
  Result<protocol::Response> SendJSONText(std::string_view path, std::string json, std::string_view broker_path);
};

// Once connected, a post has answer_timeout (measured on clock) to write the request and
// read the answer; an agent that takes longer has the connection closed and the post fails
// with "no answer from the agent within <answer_timeout>".
class pipeClient final : public Client {
 public:
  pipeClient(std::string pipe_name, std::string user_agent, bool data_persist, std::chrono::milliseconds ttl,
             context::Clock& clock = context::SystemClock(),
             std::chrono::nanoseconds answer_timeout = kAnswerTimeout)
      : pipeName_(std::move(pipe_name)),
        userAgent_(std::move(user_agent)),
        dataPersist_(data_persist),
        ttl_(ttl),
        clock_(&clock),
        answer_timeout_(answer_timeout) {}

  Result<protocol::Response> SendRequest(std::string_view path, protocol::Request request,
                                         std::string_view broker_path) override;
  Result<protocol::Response> SendRequestContext(const context::Context& ctx, std::string_view path,
                                                protocol::Request request, std::string_view broker_path) override;

 private:
  std::string pipeName_;
  std::string userAgent_;
  bool dataPersist_;
  std::chrono::milliseconds ttl_;
  context::Clock* clock_;
  std::chrono::nanoseconds answer_timeout_;
};

// A client on pipe_name with user agent "longRunningPlugin", persist on, a 30 s dial
// time-out and a 60 s answer time-out.
std::shared_ptr<Client> NewClient(std::string pipe_name);
// The same with the answer time-out measured on clock.
std::shared_ptr<Client> NewClientWith(std::string pipe_name, context::Clock& clock);

// client bound to ctx: every post it makes runs as SendRequestContext(ctx, ...), so ending
// ctx also ends a post that is waiting on the agent.
std::shared_ptr<Client> WithContext(std::shared_ptr<Client> client, context::Context ctx);

}  // namespace hv::agent
