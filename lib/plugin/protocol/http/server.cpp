/*
 * Carries the message model over a pair of byte streams. ReceiveRequest reads the head, hands out
 * the body as a stream that shares the reader, and attaches the matching route; SendResponse turns
 * a response into bytes and passes them on in one write. Templates and routes_ are parallel lists
 * joined by index.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "lib/plugin/protocol/http/http.h"
#include "lib/plugin/protocol/http/message_reader.h"
#include "lib/plugin/protocol/http/wire.h"
#include "lib/util/format.h"

namespace hv::protocol::http {

Result<std::string> SerializeResponse(const Response& response) {
  // The status line carries a three-digit code, so 99 and 1000 are refused before any output is
  // built.
  if (response.Status < 100 || response.Status > 999) {
    return Error(Sprintf("invalid response status code %d", response.Status));
  }
  // A copy, because the response is const and the fields set below belong only to the written
  // form.
  Headers headers = response.Headers;
  headers.SetKeyValue(kHeaderRequestID, response.TransactionID);
  const std::string_view body = response.Body ? std::string_view(*response.Body) : std::string_view();
  // The type is guessed only for a 200 answer with a body; one already set is kept.
  if (response.Status == 200 && !headers.Has(kHeaderContentType) && !body.empty()) {
    headers.SetKeyValue(kHeaderContentType, DetectContentType(body));
  }
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += Sprintf("%d", response.Status);
  out += ' ';
  out += StatusText(response.Status);
  out += "\r\n";
  out += "Connection: close\r\n";
  // The body ends with the connection: framing fields of the header map would contradict it.
  WriteHeaderFields(out, headers, {kHeaderConnection, kHeaderContentLength, kHeaderTransferEncoding});
  out += "\r\n";
  out += body;
  return out;
}

serverHTTP::serverHTTP(io::Reader* request_stream, io::Writer* response_stream)
    : reqStream_(request_stream), resStream_(response_stream) {}

serverHTTP::~serverHTTP() = default;

void serverHTTP::SetReqRespStream(io::Reader* request_stream, io::Writer* response_stream) {
  reqStream_ = request_stream;
  resStream_ = response_stream;
}

void serverHTTP::RegisterRoutes(const std::vector<Route>& routes) {
  if (!muxRouter_) muxRouter_ = std::make_unique<PathRouter>();
  for (const Route& route : routes) {
    // These two appends must stay paired: Match returns a template index that ReceiveRequest
    // applies directly to routes_.
    muxRouter_->Add(route.Path);
    routes_.push_back(route);
  }
}

Result<Request> serverHTTP::ReceiveRequest() {
  if (reqStream_ == nullptr) return Error("no request stream");
  // A count of 1 means no earlier request body still holds the reader, so it can be reset and
  // reused. Otherwise a new one is made and the old body keeps its own.
  if (lastReader_ && lastReader_.use_count() == 1) {
    lastReader_->Reset(reqStream_);
  } else {
    lastReader_ = std::make_shared<MessageReader>(MessageReader::Kind::kRequest, reqStream_);
  }
  std::shared_ptr<MessageReader> reader = lastReader_;
  HV_RETURN_IF_ERROR(reader->ReadHead());
  Request request = NewRequest();
  request.Path = reader->Target();
  request.Headers = reader->Fields();
  // The body takes a share of the reader, which keeps it alive after this call and raises the
  // count tested above.
  request.Body = std::make_shared<BodyStream>(reader);
  if (muxRouter_) {
    if (std::optional<PathMatch> match = muxRouter_->Match(request.Path)) {
      request.Route = routes_[match->route];
      request.PathParams = std::move(match->vars);
    }
  }
  return request;
}

Error serverHTTP::SendResponse(const Response& response) {
  if (resStream_ == nullptr) return Error("no response stream");
  // Serializing comes first, so an invalid status leaves the stream untouched.
  Result<std::string> bytes = SerializeResponse(response);
  HV_RETURN_IF_ERROR(bytes);
  return resStream_->Write(*bytes);
}

std::unique_ptr<Server> ServerHTTPFactory::GetServer(io::Reader* request_stream, io::Writer* response_stream) const {
  return std::make_unique<serverHTTP>(request_stream, response_stream);
}

}  // namespace hv::protocol::http
