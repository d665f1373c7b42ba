/*
 * Builds and sends one POST request and reads back one response. SendRequest has CreateHTTPRequest
 * assemble the whole message in memory first, so a bad target or a failing body stream is reported
 * before anything is written. ReceiveResponse takes a fresh MessageReader through the head and
 * then the body, until a read gives 0. Each of the two fails with an error when its stream is
 * null.
 */
#include <cstdint>
#include <string>
#include <utility>

#include "lib/plugin/protocol/http/http.h"
#include "lib/plugin/protocol/http/message_reader.h"
#include "lib/plugin/protocol/http/wire.h"
#include "lib/util/format.h"

namespace hv::protocol::http {
namespace {

struct Target {
  std::string host;
  std::string request_uri;
};

// Splits an absolute URL target into host and request URI; an origin-form target has an
// empty host. Blanks are escaped; other control bytes cannot be sent.
Result<Target> ParseTarget(std::string_view target) {
  Target t;
  std::string_view rest = target;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (rest.substr(0, scheme.size()) == scheme) {
      rest.remove_prefix(scheme.size());
      std::size_t end = rest.find_first_of("/?");
      t.host = std::string(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      break;
    }
  }
  for (char c : rest) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b == ' ') {
      t.request_uri += "%20";
    } else if (b < 0x20 || b == 0x7F) {
      return Error(Sprintf("invalid control character in request target %s", std::string(target)));
    } else {
      t.request_uri.push_back(c);
    }
  }
  for (char c : t.host) {
    unsigned char b = static_cast<unsigned char>(c);
    // The host is not escaped as the request URI is, so a blank is refused here along with the
    // control bytes.
    if (b <= 0x20 || b == 0x7F) return Error(Sprintf("invalid host in request target %s", std::string(target)));
  }
  // A request line needs a path: "?x" becomes "/?x", and an empty rest becomes "/".
  if (t.request_uri.empty() || t.request_uri.front() == '?') t.request_uri = std::string("/") + t.request_uri;
  return t;
}

}  // namespace

Result<std::string> clientHTTP::CreateHTTPRequest(const Request& request) const {
  Result<Target> target = ParseTarget(request.Path);
  HV_RETURN_IF_ERROR(target);
  Result<std::string> body = ReadAll(request.Body.get());
  HV_RETURN_IF_ERROR(body);

  std::string out;
  out.reserve(256 + body->size());
  out += "POST ";
  out += target->request_uri;
  out += " HTTP/1.1\r\n";
  WriteHeaderField(out, "Host", target->host);
  std::string user_agent = request.Headers.GetKeyValue(kHeaderUserAgent);
  if (!user_agent.empty()) WriteHeaderField(out, "User-Agent", user_agent);
  // The framing named here must match what follows the empty line below: the terminating chunk for
  // chunked coding, or exactly body->size() bytes for Content-Length.
  if (body->empty()) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += Sprintf("Content-Length: %d\r\n", static_cast<std::uint64_t>(body->size()));
  }
  // The listed fields are left out of the caller's headers. Host, User-Agent and the framing are
  // settled above, and a second copy could contradict them; no trailers are sent, so Trailer would
  // announce nothing.
  WriteHeaderFields(out, request.Headers,
                    {kHeaderHost, kHeaderUserAgent, kHeaderContentLength, kHeaderTransferEncoding, "Trailer"});
  out += "\r\n";
  if (body->empty()) {
    out += "0\r\n\r\n";
  } else {
    out += *body;
  }
  return out;
}

Error clientHTTP::SendRequest(const Request& request) {
  if (writer_ == nullptr) return Error("no request stream");
  Result<std::string> bytes = CreateHTTPRequest(request);
  HV_RETURN_IF_ERROR(bytes);
  return writer_->Write(*bytes);
}

Result<Response> clientHTTP::ReceiveResponse() {
  if (reader_ == nullptr) return Error("no response stream");
  MessageReader reader(MessageReader::Kind::kResponse, reader_);
  HV_RETURN_IF_ERROR(reader.ReadHead());
  Response response = NewResponse();
  response.Status = reader.Status();
  response.Headers = reader.Fields();
  response.TransactionID = response.Headers.GetKeyValue(kHeaderRequestID);
  std::string body;
  char buffer[kReadBufferSize];
  for (;;) {
    Result<std::size_t> n = reader.ReadBody(std::span<char>(buffer, sizeof buffer));
    HV_RETURN_IF_ERROR(n);
    // The buffer is not empty, so 0 can mean just the end of the body; a body cut short comes back
    // as an error instead.
    if (*n == 0) break;
    body.append(buffer, *n);
  }
  response.Body = std::move(body);
  return response;
}

}  // namespace hv::protocol::http
