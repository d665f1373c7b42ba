/*
 * Implements the message model shared by the transports: header lists kept in one ordered map,
 * responses turned into error answers, and in-memory body streams. Readers signal the end by
 * returning 0 bytes, which BytesReader produces and ReadAll relies on.
 */
#include "lib/plugin/protocol/protocol.h"

#include "lib/util/strings.h"

#include "lib/util/base64.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hv::protocol {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  // The whole name is checked before anything changes, so one bad byte leaves every letter as it
  // was.
  for (char c : key) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Set after each character, so the next letter is raised only behind a '-': "x-REQUEST-id"
    // becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

std::string Headers::GetKeyValue(std::string_view key) const {
  auto it = map_.find(key);
  // A key can be present with an empty list through SetKeyValues, and front() on that list would
  // be undefined.
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::GetKeyValues(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return {};
  return it->second;
}

void Headers::SetKeyValue(std::string_view key, std::string value) {
  std::vector<std::string> values;
  values.push_back(std::move(value));
  SetKeyValues(key, std::move(values));
}

void Headers::SetKeyValues(std::string_view key, std::vector<std::string> values) {
  // The map's transparent comparison looks up the view directly; a key string is built only when a
  // new entry is inserted.
  auto it = map_.find(key);
  if (it == map_.end()) {
    map_.emplace(std::string(key), std::move(values));
  } else {
    it->second = std::move(values);
  }
}

void Headers::AddKeyValue(std::string_view key, std::string value) {
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

void Headers::Delete(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

bool Headers::Has(std::string_view key) const { return map_.find(key) != map_.end(); }

void Response::SetError(ResponseStatus status, const Error& error) {
  Status = status;
  // The error text may echo outside data: the header carries only its beginning.
  Headers.SetKeyValue(kHeaderErrorCode, util::CutEchoed(error.Text()));
  Headers.SetKeyValue(kHeaderContentType, "text/plain");
  std::string body = error.VerboseText();
  // The old body must be encoded before Body is replaced below. With "ab" as the old body, the
  // text ends in "YWI=". A second SetError therefore encodes the first one's text.
  if (Body.has_value()) {
    body += "\nContent (Base64 Encoded):\n";
    body += EncodeBase64(*Body);
  }
  Body = std::move(body);
}

Request NewRequest() { return Request{}; }

Response NewResponse() {
  Response r;
  r.Status = 200;
  return r;
}

Result<std::string> ReadAll(io::Reader* reader) {
  std::string out;
  if (reader == nullptr) return out;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = reader->Read(std::span<char>(buffer, sizeof buffer));
    // A failed read returns the error and drops what was collected so far.
    HV_RETURN_IF_ERROR(n);
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

Result<std::size_t> BytesReader::Read(std::span<char> buffer) {
  // Never more than what is left, so at the end n is 0 and stays 0 on later calls. An empty buffer
  // also yields 0.
  std::size_t n = std::min(buffer.size(), data_.size() - offset_);
  std::memcpy(buffer.data(), data_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::shared_ptr<io::Reader> NewBodyReader(std::string data) {
  return std::make_shared<BytesReader>(std::move(data));
}

std::string EncodeBase64(std::string_view data) { return base64::Encode(data); }

Error NoRequestError() { return Error(std::make_shared<EndOfStreamError>()); }

// Decided by the type of the error's detail, so another error whose text is "EOF" does not count.
bool IsNoRequest(const Error& error) { return error.As<EndOfStreamError>() != nullptr; }

}  // namespace hv::protocol
