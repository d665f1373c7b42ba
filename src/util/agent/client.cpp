#include "src/util/agent/client.h"

#include <memory>

#include "lib/namedpipes/namedpipes.h"
#include "lib/plugin/protocol/http/http.h"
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

Result<protocol::Response> pipeClient::SendRequest(std::string_view path, protocol::Request request,
                                                   std::string_view broker_path) {
  auto conn = namedpipes::GetPipeClient()->DialPipe(pipeName_, ttl_);
  if (!conn) return Errorf("failed to connect to pipe '%s': %s", pipeName_, conn.error());

  request.Headers.SetKeyValue(protocol::kHeaderUserAgent, userAgent_);
  request.Headers.SetKeyValue(kHeaderBrokerPath, std::string(broker_path));
  request.Headers.SetKeyValue(kHeaderPersistData, dataPersist_ ? "true" : "false");
  request.Path = std::string(path);

  namedpipes::Conn& c = **conn;
  auto client = protocol::http::ClientHTTPFactory{}.GetClient(&c, &c);
  if (Error err = client.SendRequest(request)) {
    (void)c.Close();
    return err;
  }
  Result<protocol::Response> response = client.ReceiveResponse();
  (void)c.Close();  // a failure to close is not reported
  return response;
}

std::shared_ptr<Client> NewClient(std::string pipe_name) {
  return std::make_shared<pipeClient>(std::move(pipe_name), std::string(kUserAgent), true, kDialTimeout);
}

}  // namespace hv::agent
