// libFuzzer target: the WQL parser and evaluator of the simulated host, and LIKE matching.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/host.h"
#include "sim/wql.h"

namespace {

const hv::sim::Host& FuzzHost() {
  static const auto host = hv::sim::Host::Parse(R"({
    "wmi": { "root\\f": {
      "Item": { "properties": ["Name", "Count", "Big", "Flag", "Tags", "Ratio"],
                "instances": [
                  { "Name": "alpha", "Count": 3, "Big": "18446744073709551615", "Flag": true, "Tags": ["a"], "Ratio": 0.5 },
                  { "Name": "B_[x]%", "Count": -7, "Big": "42", "Flag": false },
                  { "Name": "" } ] } } } })");
  return *host.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto rows = hv::sim::RunWql(FuzzHost(), "root/f", input);
  if (rows.ok()) {
    for (const auto& row : rows.value()) {
      if (row.columns()->names().size() != 6) __builtin_trap();  // every schema property, always
    }
  } else if (rows.error().As<hv::wmi::WmiError>() == nullptr) {
    __builtin_trap();  // every failure carries its WMI kind
  }
  const auto split = input.find('\n');
  if (split != std::string_view::npos) {
    (void)hv::sim::WqlLike(input.substr(0, split), input.substr(split + 1));
  }
  return 0;
}
