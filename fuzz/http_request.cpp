// Arbitrary bytes as one request on a connection: the parser must neither crash nor read
// out of bounds, and a parsed request's body must read to an end or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/plugin/protocol/http/http.h"

namespace {

// Hands the input out in small pieces whose sizes come from the input itself.
class FuzzReader final : public hv::io::Reader {
 public:
  FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  hv::Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t piece = offset_ < size_ ? (data_[offset_] % 64) + 1 : 1;
    std::size_t n = std::min({buffer.size(), piece, size_ - offset_});
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(data_[offset_ + i]);
    offset_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

class NullWriter final : public hv::io::Writer {
 public:
  hv::Error Write(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReader in(data, size);
  NullWriter out;
  hv::protocol::http::serverHTTP server(&in, &out);
  server.RegisterRoutes({{"/versionInfo", nullptr}, {"/vm/{id}", nullptr}});
  hv::Result<hv::protocol::Request> req = server.ReceiveRequest();
  if (!req.ok()) return 0;
  char buffer[37];
  std::size_t total = 0;
  for (;;) {
    hv::Result<std::size_t> n = req->Body->Read(buffer);
    if (!n.ok() || *n == 0) break;
    total += *n;
    if (total > size) __builtin_trap();  // a body cannot be longer than the input
  }
  hv::protocol::Response res = hv::protocol::NewResponse();
  res.Body = req->Path;
  for (const auto& [k, v] : req->Headers) res.Headers.SetKeyValues(k, v);
  (void)server.SendResponse(res);
  return 0;
}
