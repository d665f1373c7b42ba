// libFuzzer target: the key-value-pair exchange item reader must never crash, hang or
// expand entities, whatever a guest writes; and its one pass over the usual form, the
// parser's document and an ItemReader (one for all inputs, as a caller keeps one for all of
// a machine's items) must read every item alike: the same properties, or the same error.
//
// The reader needs only a few sources, so it also builds without the rest of the core:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/kvp_item.cpp \
//     src/common/kvp.cpp lib/util/format.cpp lib/util/error.cpp -o fuzz_kvp_item
//   ./fuzz_kvp_item -max_len=4096 fuzz/corpus/kvp_item
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/common/kvp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kvp = hv::common::kvp;
  std::string_view item(reinterpret_cast<const char*>(data), size);
  auto parsed = kvp::ParseItem(item);
  if (parsed.ok()) {
    // Nothing read can be longer than the item: no entity was expanded.
    std::size_t total = 0;
    for (const auto& p : parsed->Property) total += p.Name.size() + p.Value.size();
    if (total > size) __builtin_trap();
  }

  auto document = kvp::ParseItemThroughDocument(item);
  static kvp::ItemReader reader;
  auto views = reader.Read(item);
  if (parsed.ok() != document.ok() || views.ok() != document.ok()) __builtin_trap();
  if (!document.ok()) {
    if (parsed.error().Text() != document.error().Text() || views.error().Text() != document.error().Text()) {
      __builtin_trap();
    }
    return 0;
  }
  if (parsed->Property != document->Property || views->size() != document->Property.size()) __builtin_trap();
  for (std::size_t i = 0; i < views->size(); ++i) {
    if ((*views)[i].name != document->Property[i].Name || (*views)[i].value != document->Property[i].Value) {
      __builtin_trap();
    }
  }
  return 0;
}
