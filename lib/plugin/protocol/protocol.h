// The plugin message model: one request in, one response out, whatever carries them.
//
//   Request req = NewRequest();
//   req.Headers.SetKeyValue("User-Agent", "longRunningPlugin");
//   req.Body = NewBodyReader(R"({"a":1})");
//
//   Response res = NewResponse();            // status 200, no headers, no body
//   res.Body = "payload";
//   res.SetError(500, err);                  // error code header, text/plain, error text body
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::protocol {

using HeaderKey = std::string;

// Header names this system reads and writes.
inline constexpr std::string_view kHeaderErrorCode = "Varentide-Plugin-Error-Code";
inline constexpr std::string_view kHeaderContentType = "Content-Type";
inline constexpr std::string_view kHeaderRequestID = "X-Request-Id";
inline constexpr std::string_view kHeaderConnection = "Connection";
inline constexpr std::string_view kHeaderHost = "Host";
inline constexpr std::string_view kHeaderUserAgent = "User-Agent";
inline constexpr std::string_view kHeaderContentLength = "Content-Length";
inline constexpr std::string_view kHeaderTransferEncoding = "Transfer-Encoding";

// The canonical form of a header name: the first letter and every letter after a '-' in
// upper case, all other letters in lower case ("x-request-id" -> "X-Request-Id"). A name
// holding a byte that is not a token character (a blank, a colon, ...) is returned as is.
std::string CanonicalHeaderKey(std::string_view key);

// Header fields: a name maps to a list of values. Names are compared exactly; headers read
// from an HTTP message carry canonical names (use CanonicalHeaderKey for names of
// unknown spelling). Iteration is in byte order of the names.
class Headers {
 public:
  using Map = std::map<HeaderKey, std::vector<std::string>, std::less<>>;

  // The first value of key; empty when the key is absent or has no values.
  std::string GetKeyValue(std::string_view key) const;
  // Every value of key; empty when absent.
  std::vector<std::string> GetKeyValues(std::string_view key) const;
  // The key's list becomes the one value.
  void SetKeyValue(std::string_view key, std::string value);
  // The key's list becomes values.
  void SetKeyValues(std::string_view key, std::vector<std::string> values);
  // Appends one value to the key's list.
  void AddKeyValue(std::string_view key, std::string value);
  void Delete(std::string_view key);
  bool Has(std::string_view key) const;
  bool empty() const { return map_.empty(); }
  std::size_t size() const { return map_.size(); }

  const Map& Entries() const { return map_; }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  Map map_;
};

// Query parameters: a name maps to a list of values.
using Parameters = std::map<std::string, std::vector<std::string>, std::less<>>;

struct Request;
struct Response;

// A request handler: the response, or an error the server answers with status 500.
using HandleRoute = std::function<Result<Response>(const Request&)>;

struct Route {
  std::string Path;  // path template: "/x", "/vm/{id}/state"
  HandleRoute Handle;
};

struct Request {
  std::string Path;  // the request target: path and, if present, "?" and the query
  protocol::Headers Headers;
  // The body as a stream; absent when there is none. On the server it reads from the
  // connection on demand (the body is never read in advance). Shared so that copies of a
  // request see one stream.
  std::shared_ptr<io::Reader> Body;
  Parameters Params;
  std::optional<protocol::Route> Route;  // the matched route; absent when none matched
  std::map<std::string, std::string, std::less<>> PathParams;  // variables of the matched template
  std::string TransactionID;
};

using ResponseStatus = int;

struct Response {
  protocol::Headers Headers;
  std::optional<std::string> Body;  // absent: no body
  ResponseStatus Status = 200;
  std::string TransactionID;

  // Turns the response into an error answer: Status = status; header
  // "Varentide-Plugin-Error-Code" = the error's text (its first util::kEchoLimit bytes and a
  // marker when longer); "Content-Type" = "text/plain"; the body becomes the error's verbose
  // text (an error carrying a call stack prints its detailed form), followed, when the
  // response already had a body, by
  // "\nContent (Base64 Encoded):\n" and that old body in standard Base64 with padding.
  void SetError(ResponseStatus status, const Error& error);
};

// A request with empty headers and parameters, no body, no route.
Request NewRequest();
// A response with status 200, empty headers and no body.
Response NewResponse();

// Reads the whole of a stream into memory (a null stream reads as empty).
Result<std::string> ReadAll(io::Reader* reader);

// An in-memory stream over bytes, for bodies built in memory.
class BytesReader final : public io::Reader {
 public:
  explicit BytesReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<char> buffer) override;
  std::size_t Remaining() const { return data_.size() - offset_; }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// A body stream over in-memory bytes.
std::shared_ptr<io::Reader> NewBodyReader(std::string data);

// Standard Base64 with padding (RFC 4648).
std::string EncodeBase64(std::string_view data);

// The server side of a message transport: one request read, one response written.
class Server {
 public:
  virtual ~Server() = default;
  // Reads one request. Fails with an EndOfStream error (IsNoRequest) when the stream ended
  // before the first byte of a request; with another error when the request cannot be read.
  virtual Result<Request> ReceiveRequest() = 0;
  // Adds routes in order; the first whose template matches a request's path wins.
  virtual void RegisterRoutes(const std::vector<Route>& routes) = 0;
  // Writes the response; the stream is not closed.
  virtual Error SendResponse(const Response& response) = 0;
  // Replaces both streams (neither is owned; both must outlive the server's use of them).
  virtual void SetReqRespStream(io::Reader* request_stream, io::Writer* response_stream) = 0;
};

// The error detail of "the stream ended before the first byte of a request" (text "EOF").
class EndOfStreamError final : public ErrorDetail {
 public:
  std::string Text() const override { return "EOF"; }
};
Error NoRequestError();
// True when a ReceiveRequest error means the peer closed the connection without sending
// anything: the server then answers nothing and logs nothing.
bool IsNoRequest(const Error& error);

}  // namespace hv::protocol
