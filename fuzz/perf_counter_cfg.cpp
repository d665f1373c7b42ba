// Arbitrary bytes as the performance-counter file: decoding the first JSON value into the
// counter list either fails cleanly or gives entries whose texts all came from the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json/deserializer.h"
#include "src/model/performance_counter_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hv::Result<nlohmann::json> value = hv::json::DecodeFirstValue(text);
  if (!value.ok()) return 0;
  hv::model::PerformanceCounterConfig cfg;
  if (!hv::model::DecodeJSON(*value, cfg).ok()) return 0;
  // Every decoded entry stands for at least a few bytes of the text ("{}," at the least),
  // and no decoded text is longer than the input (JSON escapes only shrink).
  if (cfg.PerformancePaths.size() > size / 2 + 1) __builtin_trap();
  for (const auto& p : cfg.PerformancePaths) {
    for (const std::string* s : {&p.Type, &p.Path.Object, &p.Path.Counter, &p.Path.Instance, &p.Path.DataType}) {
      if (s->size() > size * 3) __builtin_trap();  // one invalid byte may become U+FFFD (3 bytes)
    }
  }
  return 0;
}
