/*
 * Builds the two response shapes: JSON with the agent's headers, and plain event answers without
 * them. Bodies arrive already encoded and are moved in unchanged.
 */
#include "src/handlers/responses.h"

#include "src/util/agent/client.h"

namespace hv::handlers {

// Sets no status, so the one from NewResponse stands. persist is header text, "true" or "false",
// not a bool.
protocol::Response JSONResponse(std::string body, std::string_view persist, std::string_view broker_path) {
  protocol::Response response = protocol::NewResponse();
  response.Headers.SetKeyValue(protocol::kHeaderUserAgent, std::string(agent::kUserAgent));
  response.Headers.SetKeyValue(agent::kHeaderPersistData, std::string(persist));
  response.Headers.SetKeyValue(agent::kHeaderBrokerPath, std::string(broker_path));
  response.Headers.SetKeyValue(protocol::kHeaderContentType, std::string(kJSONContentType));
  response.Body = std::move(body);
  return response;
}

// The caller chooses the status, so this also suits failures.
protocol::Response eventResponse(const protocol::Request& /*request*/, std::string body, int status) {
  protocol::Response response = protocol::NewResponse();
  response.Status = status;
  response.Headers.SetKeyValue(protocol::kHeaderContentType, "text/json");
  response.Body = std::move(body);
  return response;
}

}  // namespace hv::handlers
