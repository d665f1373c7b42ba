// The HTTP/1.1 framing of plugin messages on any byte stream (pipe connection, socket,
// in-memory buffer).
//
// Server side, one connection:
//   auto server = http::ServerHTTPFactory{}.GetServer(&conn, &conn);
//   server->RegisterRoutes(routes);
//   Result<Request> req = server->ReceiveRequest();
//   if (!req && protocol::IsNoRequest(req.error())) return;   // closed before a request: no answer
//   if (!req) { ... answer 500 "ErrHypervMsgListener" ... }
//   ... req->Route, req->PathParams; req->Body streams from conn ...
//   Error err = server->SendResponse(response);
//
// Client side, one connection:
//   auto client = http::ClientHTTPFactory{}.GetClient(&conn, &conn);
//   if (Error err = client.SendRequest(request)) ...;
//   Result<Response> res = client.ReceiveResponse();
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/plugin/protocol/protocol.h"
#include "lib/util/error.h"
#include "lib/util/io.h"
#include "lib/plugin/protocol/http/path_router.h"

namespace hv::protocol::http {

// Reads go to the underlying stream in pieces of this size.
inline constexpr std::size_t kReadBufferSize = 4096;
// The most bytes a request line plus header fields (or a status line plus header fields) may
// take; beyond it the message is refused as malformed.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// The most body bytes a request may carry (far above any real request). Reading further, or
// reading a body whose Content-Length is larger, fails with kBodyTooLargeText.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
inline constexpr std::string_view kBodyTooLargeText = "http: request body too large";

// The standard reason phrase of a status code ("OK", "Not Found"); empty for a code
// without one.
std::string_view StatusText(int status);

// The media type of data by the standard MIME-sniffing rules (at most the first 512 bytes
// are considered): "text/html; charset=utf-8", "text/plain; charset=utf-8",
// "application/octet-stream", "image/png", ...
std::string DetectContentType(std::string_view data);

// The response bytes SendResponse writes (status line, "Connection: close", header fields
// sorted by name, an empty line, the body); an error for a status outside 100..999.
Result<std::string> SerializeResponse(const Response& response);

class MessageReader;

class serverHTTP final : public Server {
 public:
  serverHTTP(io::Reader* request_stream, io::Writer* response_stream);
  ~serverHTTP() override;
  serverHTTP(const serverHTTP&) = delete;
  serverHTTP& operator=(const serverHTTP&) = delete;

  Result<Request> ReceiveRequest() override;
  void RegisterRoutes(const std::vector<Route>& routes) override;
  Error SendResponse(const Response& response) override;
  void SetReqRespStream(io::Reader* request_stream, io::Writer* response_stream) override;

 private:
  io::Reader* reqStream_;
  io::Writer* resStream_;
  std::vector<Route> routes_;  // route i of muxRouter_ was made from routes_[i]
  std::unique_ptr<PathRouter> muxRouter_;
  // The reader of the last request, used again for the next one once nothing else holds it
  // (its body stream has been released), so that a request costs no new read buffer.
  std::shared_ptr<MessageReader> lastReader_;
};

struct ServerHTTPFactory {
  // A server reading requests from request_stream and writing responses to
  // response_stream; neither stream is owned.
  std::unique_ptr<Server> GetServer(io::Reader* request_stream, io::Writer* response_stream) const;
};

class clientHTTP {
 public:
  clientHTTP(io::Writer* writer, io::Reader* reader) : writer_(writer), reader_(reader) {}

  // The outgoing request bytes: "POST <target> HTTP/1.1", "Host:" (empty, or the host of
  // an absolute URL target), "User-Agent:", "Content-Length:" for a non-empty body or
  // "Transfer-Encoding: chunked" with only the terminating chunk for an empty or absent
  // body, the other header fields sorted by name, an empty line, the body. The request's
  // body stream is read to its end.
  Result<std::string> CreateHTTPRequest(const Request& request) const;
  // Writes the request in one write.
  Error SendRequest(const Request& request);
  // Reads one response with its whole body (delimited by Content-Length, chunked coding or
  // the end of the stream): Status, Headers (canonical names), Body, TransactionID (the
  // first "X-Request-Id").
  Result<Response> ReceiveResponse();

 private:
  io::Writer* writer_;
  io::Reader* reader_;
};

struct ClientHTTPFactory {
  clientHTTP GetClient(io::Writer* writer, io::Reader* reader) const { return clientHTTP(writer, reader); }
};

}  // namespace hv::protocol::http
