// libFuzzer target: the key-value-pair exchange item reader must never crash, hang or
// expand entities, whatever a guest writes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/common/kvp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view item(reinterpret_cast<const char*>(data), size);
  auto parsed = hv::common::kvp::ParseItem(item);
  if (parsed) {
    // Nothing read can be longer than the item: no entity was expanded.
    std::size_t total = 0;
    for (const auto& p : parsed->Property) total += p.Name.size() + p.Value.size();
    if (total > size) __builtin_trap();
  }
  return 0;
}
