// Arbitrary bytes as a guest's IP address text: parsing either fails cleanly or gives an
// address whose text form parses back to the same address and is stable, and the address
// type check agrees with the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/util/io.h"
#include "model/virtualization/inventory/inventory.h"
#include "src/inventory/network.h"

namespace {

class CountingWriter final : public hv::io::Writer {
 public:
  hv::Error Write(std::string_view text) override {
    bytes += text.size();
    return {};
  }
  std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace report = hv::model::inventory;
  const std::optional<report::IP> ip = report::IP::Parse(text);
  CountingWriter out;
  const auto [v4, v6] = hv::inventory::checkIPAddressType(text, out);
  if (!ip) {
    if (v4 || v6 || out.bytes == 0) __builtin_trap();  // refused, and said so
    return 0;
  }
  if (!(v4 || v6) || out.bytes != 0) __builtin_trap();
  const std::string canonical = ip->String();
  const std::optional<report::IP> again = report::IP::Parse(canonical);
  if (!again || *again != *ip || again->String() != canonical) __builtin_trap();
  return 0;
}
