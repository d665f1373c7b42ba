// The response builders every request handler uses.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/marshal.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::handlers {

inline constexpr std::string_view kDefaultBrokerPath = "/hyperv";
inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

// Status 200 with the agent headers and a compact JSON body.
protocol::Response JSONResponse(std::string body, std::string_view persist, std::string_view broker_path);

// 200, persisted, broker path "/hyperv", the value as JSON.
template <class T>
Result<protocol::Response> ok(const protocol::Request& /*request*/, const T& value) {
  Result<std::string> body = json::Marshal(value);
  if (!body.ok()) return Errorf("failed to create JSON response: %s", body.error());
  return JSONResponse(std::move(body).value(), "true", kDefaultBrokerPath);
}

// 200, not persisted, the given broker path, the value as JSON.
template <class T>
Result<protocol::Response> okPowerAction(const protocol::Request& /*request*/, std::string_view broker_path,
                                         const T& value) {
  Result<std::string> body = json::Marshal(value);
  if (!body.ok()) return Errorf("failed to create JSON response: %s", body.error());
  return JSONResponse(std::move(body).value(), "false", broker_path);
}

// The given status, "Content-Type: text/json" only, the given bytes.
protocol::Response eventResponse(const protocol::Request& request, std::string body, int status);

}  // namespace hv::handlers
