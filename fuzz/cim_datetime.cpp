// Fuzzes the CIM date-time parser: any input either fails cleanly or gives a time that reads
// back as the same civil date and time in its own offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/entities/cim_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hv::Result<hv::entities::CimTime> t = hv::entities::ParseCimDateTime(text);
  if (!t.ok()) return 0;
  const hv::entities::CivilTime c = hv::entities::ToCivil(*t);
  auto num = [&](std::size_t pos, std::size_t len) {
    long long v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  if (c.year != num(0, 4) || c.month != num(4, 2) || c.day != num(6, 2) || c.hour != num(8, 2) ||
      c.minute != num(10, 2) || c.second != num(12, 2) || t->nanos != num(15, 6) * 1000 ||
      t->offset_seconds != (text[21] == '-' ? -1 : 1) * num(22, 3) * 60) {
    std::abort();
  }
  return 0;
}
