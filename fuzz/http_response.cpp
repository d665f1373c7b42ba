// Arbitrary bytes as one response from the agent: the parser must neither crash nor read
// out of bounds, and a body can never be longer than the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/plugin/protocol/http/http.h"

namespace {

class FuzzReader final : public hv::io::Reader {
 public:
  FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  hv::Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t piece = offset_ < size_ ? (data_[offset_] % 128) + 1 : 1;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzReader in(data, size);
  hv::protocol::http::clientHTTP client(nullptr, &in);
  hv::Result<hv::protocol::Response> res = client.ReceiveResponse();
  if (res.ok() && res->Body && res->Body->size() > size) __builtin_trap();
  if (res.ok()) (void)hv::protocol::http::DetectContentType(res->Body.value_or(""));
  return 0;
}
