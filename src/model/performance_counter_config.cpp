/*
 * Fills a PerformanceCounterConfig from parsed JSON, checking the kind of each value on the way
 * down from the root to the list, its entries and their paths. Null is accepted at each of these
 * levels and leaves defaults, while the first value of a wrong kind ends the decoding with an
 * error.
 */
#include "src/model/performance_counter_config.h"

#include "lib/json/deserializer.h"
#include "lib/util/format.h"

namespace hv::model {
namespace {

// A string in place of the list gives "json: cannot unmarshal string into field .performancePaths
// of type []model.PerformancePaths".
Error NotAn(const nlohmann::json& value, std::string_view want, std::string_view field) {
  return Errorf("json: cannot unmarshal %s into %s of type %s", value.type_name(), field, want);
}

Error DecodePath(const nlohmann::json& value, Path& out) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return NotAn(value, "model.Path", "field PerformancePaths.path");
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"object", &out.Object},
                            {"counter", &out.Counter},
                            {"instance", &out.Instance},
                            {"datatype", &out.DataType}}) {
    HV_RETURN_IF_ERROR(json::DecodeString(value, key, *field));
  }
  return Error();
}

}  // namespace

Error DecodeJSON(const nlohmann::json& value, PerformanceCounterConfig& out) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return NotAn(value, "model.PerformanceCounterConfig", "value");
  const nlohmann::json* paths = json::FindKey(value, "performancePaths");
  if (paths == nullptr || paths->is_null()) return Error();
  if (!paths->is_array()) return NotAn(*paths, "[]model.PerformancePaths", "field .performancePaths");
  for (const nlohmann::json& entry : *paths) {
    PerformancePaths p;
    // A null entry skips decoding but is still appended with empty fields, so the list keeps its
    // length and order.
    if (!entry.is_null()) {
      if (!entry.is_object()) return NotAn(entry, "model.PerformancePaths", "field .performancePaths");
      HV_RETURN_IF_ERROR(json::DecodeString(entry, "type", p.Type));
      if (const nlohmann::json* path = json::FindKey(entry, "path")) {
        HV_RETURN_IF_ERROR(DecodePath(*path, p.Path));
      }
    }
    // Entries are appended as they are decoded, so after an error out may hold the ones before it.
    out.PerformancePaths.push_back(std::move(p));
  }
  return Error();
}

}  // namespace hv::model
