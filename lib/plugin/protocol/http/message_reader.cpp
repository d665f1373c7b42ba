/*
 * Parses one HTTP message by feeding pieces of the stream to llhttp, whose callbacks store what
 * they find in the reader. ReadHead calls Feed until the header fields are complete; ReadBody goes
 * through ReadHead first, then hands out pending_ and calls Feed when that is empty. One piece can
 * hold the end of the head, body bytes and the end of the message together, so these are kept as
 * state and not returned by Feed. A failure seen by Feed stays in failed_ until Reset.
 */
#include "lib/plugin/protocol/http/message_reader.h"

#include "lib/plugin/protocol/http/wire.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace hv::protocol::http {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const llhttp_settings_t& MessageReader::Settings() {
  // llhttp keeps the pointer it is given, so the table has to outlive the parsers using it; a
  // static one does.
  static const llhttp_settings_t settings = [] {
    llhttp_settings_t s;
    llhttp_settings_init(&s);
    s.on_url = &OnUrl;
    s.on_status = &OnStatus;
    s.on_header_field = &OnHeaderField;
    s.on_header_field_complete = &OnHeaderFieldComplete;
    s.on_header_value = &OnHeaderValue;
    s.on_header_value_complete = &OnHeaderValueComplete;
    s.on_headers_complete = &OnHeadersComplete;
    s.on_body = &OnBody;
    s.on_message_complete = &OnMessageComplete;
    return s;
  }();
  return settings;
}

MessageReader::MessageReader(Kind kind, io::Reader* stream) : kind_(kind), stream_(stream) {
  llhttp_init(&parser_, kind == Kind::kRequest ? HTTP_REQUEST : HTTP_RESPONSE, &Settings());
  // The static callbacks find their reader through this pointer. It is set after llhttp_init,
  // which clears the parser, and it would still point to the old object in a copied reader.
  parser_.data = this;
}

void MessageReader::Reset(io::Reader* stream) {
  stream_ = stream;
  llhttp_init(&parser_, kind_ == Kind::kRequest ? HTTP_REQUEST : HTTP_RESPONSE, &Settings());
  parser_.data = this;
  // Every other member back to its initial value (see the class).
  failed_ = Error();
  bytes_seen_ = 0;
  head_bytes_ = 0;
  body_bytes_ = 0;
  body_too_large_ = false;
  head_complete_ = false;
  message_complete_ = false;
  ended_ = false;
  method_done_ = false;
  method_length_ = 0;
  url_.clear();
  status_ = 0;
  field_.clear();
  value_.clear();
  headers_ = protocol::Headers{};
  pending_.clear();
  pending_offset_ = 0;
}

// Adds up the URL, status text, field names and values, trailers included. HPE_USER stops the
// parser; OnBody returns the same code, and body_too_large_ lets Feed tell the two apart.
int MessageReader::CountHeadBytes(std::size_t n) {
  head_bytes_ += n;
  if (head_bytes_ > kMaxHeaderBytes) {
    llhttp_set_error_reason(&parser_, "header fields too large");
    return HPE_USER;
  }
  return HPE_OK;
}

int MessageReader::OnUrl(llhttp_t* p, const char* at, std::size_t n) {
  MessageReader& self = Self(p);
  // A token cut by the end of a piece arrives in several calls, so the span callbacks append and
  // do not assign.
  self.url_.append(at, n);
  return self.CountHeadBytes(n);
}

int MessageReader::OnStatus(llhttp_t* p, const char*, std::size_t n) { return Self(p).CountHeadBytes(n); }

int MessageReader::OnHeaderField(llhttp_t* p, const char* at, std::size_t n) {
  MessageReader& self = Self(p);
  self.field_.append(at, n);
  return self.CountHeadBytes(n);
}

int MessageReader::OnHeaderFieldComplete(llhttp_t* p) {
  if (!ValidFieldName(Self(p).field_)) {
    llhttp_set_error_reason(p, "invalid header field name");
    return -1;
  }
  return HPE_OK;
}

int MessageReader::OnHeaderValue(llhttp_t* p, const char* at, std::size_t n) {
  MessageReader& self = Self(p);
  self.value_.append(at, n);
  return self.CountHeadBytes(n);
}

int MessageReader::OnHeaderValueComplete(llhttp_t* p) {
  MessageReader& self = Self(p);
  // Fields after the body (chunked trailers) are not header fields of the message.
  if (!self.head_complete_) {
    self.headers_.AddKeyValue(CanonicalHeaderKey(self.field_), std::string(TrimBlanks(self.value_)));
  }
  // Cleared for trailers too, because the next field appends to both.
  self.field_.clear();
  self.value_.clear();
  return HPE_OK;
}

int MessageReader::OnHeadersComplete(llhttp_t* p) {
  MessageReader& self = Self(p);
  if (p->http_major != 1) {
    llhttp_set_error_reason(p, "unsupported HTTP version");
    return -1;
  }
  self.head_complete_ = true;
  self.status_ = p->status_code;
  // Just noted here, so ReadHead still succeeds and the caller gets the target and fields;
  // ReadBody then refuses. A length of 1048576 passes, 1048577 does not.
  if (self.kind_ == Kind::kRequest && (p->flags & F_CONTENT_LENGTH) != 0 && p->content_length > kMaxBodyBytes) {
    self.body_too_large_ = true;
  }
  return HPE_OK;
}

int MessageReader::OnBody(llhttp_t* p, const char* at, std::size_t n) {
  MessageReader& self = Self(p);
  // A chunked body declares no total length, so the running count is what enforces the limit
  // there.
  self.body_bytes_ += n;
  if (self.kind_ == Kind::kRequest && self.body_bytes_ > kMaxBodyBytes) {
    self.body_too_large_ = true;
    llhttp_set_error_reason(p, "request body too large");
    return HPE_USER;
  }
  self.pending_.append(at, n);
  return HPE_OK;
}

int MessageReader::OnMessageComplete(llhttp_t* p) {
  // The pause makes llhttp_execute return a code other than HPE_OK, which is why Feed looks at
  // message_complete_ before it calls a result malformed.
  Self(p).message_complete_ = true;
  // One message per connection: whatever follows is not parsed.
  return HPE_PAUSED;
}

Error MessageReader::Malformed() const {
  const char* reason = llhttp_get_error_reason(&parser_);
  std::string text = kind_ == Kind::kRequest ? "malformed HTTP request" : "malformed HTTP response";
  if (reason != nullptr && *reason != '\0') {
    text += ": ";
    text += reason;
  }
  return Error(text);
}

// Success means that a piece was taken in, not that the head or any body bytes are ready, so the
// callers loop and check the state themselves.
Error MessageReader::Feed() {
  HV_RETURN_IF_ERROR(failed_);
  if (ended_) return failed_ = Error("unexpected EOF");
  Result<std::size_t> n = stream_->Read(std::span<char>(buffer_, sizeof buffer_));
  if (!n.ok()) return failed_ = n.error();
  llhttp_errno_t err;
  if (*n == 0) {
    ended_ = true;
    // bytes_seen_ also counts method bytes the parser has not been shown, so a stream ending after
    // "PO" is an unexpected EOF and not a missing request.
    if (kind_ == Kind::kRequest && bytes_seen_ == 0) return failed_ = NoRequestError();
    // A response with neither Content-Length nor chunked coding lasts until the stream ends;
    // llhttp_finish then calls OnMessageComplete, and the end counts as success.
    err = llhttp_finish(&parser_);
    if (message_complete_) return {};
    if (err == HPE_OK || err == HPE_INVALID_EOF_STATE) return failed_ = Error("unexpected EOF");
    return failed_ = Malformed();
  }
  bytes_seen_ += *n;
  std::string_view data(buffer_, *n);
  if (kind_ == Kind::kRequest && !method_done_) {
    // Any method token is accepted and ignored; the parser, which knows only the standard
    // methods, is shown "POST" in its place (a body is framed the same way for every method).
    std::size_t blank = data.find(' ');
    // The method may span pieces: for "GE" and then "T /x", the first adds 2 to method_length_ and
    // returns, the second adds 1, and the parser gets "POST" followed by " /x".
    std::string_view part = data.substr(0, blank);
    method_length_ += part.size();
    // An empty part is allowed, since the blank may be the first byte of a later piece;
    // method_length_ below shows whether a method came before it.
    if (!ValidFieldName(part) && !part.empty()) return failed_ = Error("malformed HTTP request: invalid method");
    if (method_length_ > kMaxHeaderBytes) return failed_ = Error("malformed HTTP request: method too long");
    if (blank == std::string_view::npos) return {};
    if (method_length_ == 0) return failed_ = Error("malformed HTTP request: missing method");
    method_done_ = true;
    data.remove_prefix(blank);
    err = llhttp_execute(&parser_, "POST", 4);
    if (err != HPE_OK) return failed_ = Malformed();
  }
  err = llhttp_execute(&parser_, data.data(), data.size());
  if (err == HPE_USER && body_too_large_) return failed_ = Error(std::string(kBodyTooLargeText));
  if (message_complete_) return {};
  if (err != HPE_OK) return failed_ = Malformed();
  return {};
}

Error MessageReader::ReadHead() {
  while (!head_complete_) {
    HV_RETURN_IF_ERROR(Feed());
  }
  return {};
}

Result<std::size_t> MessageReader::ReadBody(std::span<char> buffer) {
  // This 0 does not mean the end of the body, so a caller looping until 0 needs a buffer with
  // room.
  if (buffer.empty()) return std::size_t{0};
  HV_RETURN_IF_ERROR(ReadHead());
  // Tested before pending_, so body bytes that came along with the head of an oversized request
  // are not handed out.
  if (body_too_large_) return failed_ = Error(std::string(kBodyTooLargeText));
  for (;;) {
    if (pending_offset_ < pending_.size()) {
      // With 4096 bytes pending and a buffer of 1000, four calls return 1000 and a fifth 96, all
      // without touching the stream.
      std::size_t n = std::min(buffer.size(), pending_.size() - pending_offset_);
      std::memcpy(buffer.data(), pending_.data() + pending_offset_, n);
      pending_offset_ += n;
      if (pending_offset_ == pending_.size()) {
        pending_.clear();
        pending_offset_ = 0;
      }
      return n;
    }
    // Tested after pending_, because the last body bytes and the end of the message can come in
    // one piece and would otherwise be lost.
    if (message_complete_) return std::size_t{0};
    // A piece may bring no body bytes, such as part of a chunk size line; looping avoids returning
    // a 0 that would look like the end.
    HV_RETURN_IF_ERROR(Feed());
  }
}

}  // namespace hv::protocol::http
