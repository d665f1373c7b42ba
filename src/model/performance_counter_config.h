// The performance-counter file "hyperv_perf_counter_cfg.json": the counters the deployer
// wants reported. A missing key leaves its field empty.
//
//   {"performancePaths": [{"type": "...", "path": {"object": "Processor", "counter": "% Processor Time",
//                                                   "instance": "*", "datatype": "float"}}]}
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"

namespace hv::model {

struct Path {
  std::string Object;    // "object": performance object, without back-slashes
  std::string Counter;   // "counter"
  std::string Instance;  // "instance": "*" for every instance, empty for none
  std::string DataType;  // "datatype": "float", anything else a 64-bit integer
};

struct PerformancePaths {
  std::string Type;  // "type": kept, not acted on
  model::Path Path;  // "path"
};

struct PerformanceCounterConfig {
  std::vector<model::PerformancePaths> PerformancePaths;  // "performancePaths"
};

// Decodes the file's first value; a value of the wrong kind is an error.
Error DecodeJSON(const nlohmann::json& value, PerformanceCounterConfig& out);

}  // namespace hv::model
