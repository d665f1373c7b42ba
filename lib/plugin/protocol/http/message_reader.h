// Incremental reading of one HTTP/1.x message from a byte stream on llhttp. The stream is
// read in pieces of at most kReadBufferSize bytes and only as far as the caller asks: first
// up to the end of the header fields, then body piece by body piece, so a body is never
// held in memory beyond one read. Internal to the HTTP binding.
#pragma once

#include <llhttp.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "lib/plugin/protocol/http/http.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::protocol::http {

class MessageReader {
 public:
  enum class Kind { kRequest, kResponse };

  MessageReader(Kind kind, io::Reader* stream);
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  // Starts over on stream, as a new reader of the same kind would (the read buffer is kept).
  void Reset(io::Reader* stream);

  // Reads up to the end of the header fields. For a request, a stream that ends before its
  // first byte fails with NoRequestError().
  Error ReadHead();

  const std::string& Target() const { return url_; }
  int Status() const { return status_; }
  const protocol::Headers& Fields() const { return headers_; }

  // Reads body bytes into buffer: the count, 0 at the end of the body, or an error. A request
  // body beyond kMaxBodyBytes fails with kBodyTooLargeText (at once when its Content-Length
  // says so).
  Result<std::size_t> ReadBody(std::span<char> buffer);

 private:
  static int OnUrl(llhttp_t* p, const char* at, std::size_t n);
  static int OnStatus(llhttp_t* p, const char* at, std::size_t n);
  static int OnHeaderField(llhttp_t* p, const char* at, std::size_t n);
  static int OnHeaderFieldComplete(llhttp_t* p);
  static int OnHeaderValue(llhttp_t* p, const char* at, std::size_t n);
  static int OnHeaderValueComplete(llhttp_t* p);
  static int OnHeadersComplete(llhttp_t* p);
  static int OnBody(llhttp_t* p, const char* at, std::size_t n);
  static int OnMessageComplete(llhttp_t* p);
  // The callbacks, the same for every reader.
  static const llhttp_settings_t& Settings();
  static MessageReader& Self(llhttp_t* p) { return *static_cast<MessageReader*>(p->data); }

  int CountHeadBytes(std::size_t n);
  // Reads one piece from the stream and parses it.
  Error Feed();
  Error Malformed() const;

  Kind kind_;
  io::Reader* stream_;
  llhttp_t parser_{};
  Error failed_;              // a sticky failure: every later read returns it
  std::size_t bytes_seen_ = 0;
  std::size_t head_bytes_ = 0;
  std::size_t body_bytes_ = 0;
  bool body_too_large_ = false;  // a request body passed kMaxBodyBytes (or says it will)
  bool head_complete_ = false;
  bool message_complete_ = false;
  bool ended_ = false;        // the stream reported its end
  bool method_done_ = false;  // the request method has been read
  std::size_t method_length_ = 0;
  std::string url_;
  int status_ = 0;
  std::string field_;
  std::string value_;
  protocol::Headers headers_;
  std::string pending_;       // body bytes parsed but not yet handed out
  std::size_t pending_offset_ = 0;
  char buffer_[kReadBufferSize];
};

// A body stream over a MessageReader it shares ownership of.
class BodyStream final : public io::Reader {
 public:
  explicit BodyStream(std::shared_ptr<MessageReader> reader) : reader_(std::move(reader)) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return reader_->ReadBody(buffer); }

 private:
  std::shared_ptr<MessageReader> reader_;
};

}  // namespace hv::protocol::http
