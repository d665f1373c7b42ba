/*
 * Turns a configured list of counter paths into one report of sampled values, in three passes.
 * GetObjectInstances first asks the collector which instances each configured object has. collect
 * then matches the entries against that table through ValidateInstance, builds the path strings
 * and samples them together. parseData finally groups the flat records by object and counter. An
 * entry that fails its check costs only a log line, while a failed sampling call ends the whole
 * report, and PerformanceCounterSummary turns a missing report into an error.
 */
#include "src/performancecounter/performancecounter.h"

#include <algorithm>
#include <cctype>

#include "src/common/recovery.h"

namespace hv::performancecounter {
namespace {

namespace gen = model::performance::generic;

std::string Trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The second member tells whether the entry may be used; the first can be empty even then, which
// means a path without an instance part. With the instances "0" and "_Total", a configured "
// _total " gives "_Total" and true, and "web" gives an empty text and false. When two names differ
// only in case, the first one listed wins.
std::pair<std::string, bool> ValidateInstance(const std::string& configured, const std::vector<std::string>& instances) {
  const std::string instance = Trim(configured);
  // An object without instances accepts an empty or "*" setting but must not get "(*)" in its
  // path, hence the empty text with true.
  if (instance.empty() || instance == "*") return {instances.empty() ? "" : "*", true};
  const std::string wanted = Upper(instance);
  for (const std::string& name : instances) {
    if (Upper(name) == wanted) return {name, true};
  }
  return {"", false};
}

// Linear searches over vectors, rather than a map, keep objects and counters in the order they
// were sampled. Two records of one counter for the instances "0" and "1" become one Counter with
// two Instances; a record without an instance name becomes a Counter of its own that carries the
// value directly.
std::optional<Performance> parseData(const std::vector<pdh::PerfData>& records) {
  // object -> counter -> its list of Counter records, in first-appearance order.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<gen::Counter>>>>> objects;
  for (const pdh::PerfData& r : records) {
    if (r.RetError != 0) continue;
    gen::Value value;
    if (r.Format == pdh::kFormatLarge) {
      value.Type = gen::ValType::kInt64;
      value.ValueInt64 = r.LargeValue;
    } else {
      value.Type = gen::ValType::kFloat64;
      value.ValueFloat64 = r.DoubleValue;
    }
    auto object = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.first == r.ObjectName; });
    // Inserting can move the vector's storage, so the iterator is taken from the insert's result
    // and not from the search before it.
    if (object == objects.end()) object = objects.insert(objects.end(), {r.ObjectName, {}});
    auto& counters = object->second;
    auto counter = std::find_if(counters.begin(), counters.end(), [&](const auto& c) { return c.first == r.CounterName; });
    const bool known = counter != counters.end();
    if (!known) counter = counters.insert(counters.end(), {r.CounterName, {}});
    if (!r.InstanceName.empty()) {
      // The first instance of a counter creates its Counter record; later ones are appended to
      // that same record.
      if (!known || counter->second.empty()) {
        counter->second = {gen::Counter{r.CounterName, {gen::Instance{r.InstanceName, value}}, std::nullopt}};
      } else {
        counter->second.front().Instances.push_back(gen::Instance{r.InstanceName, value});
      }
    } else {
      counter->second.push_back(gen::Counter{r.CounterName, {}, value});
    }
  }
  // Reached with no objects only when every record carried an error or there were no records.
  if (objects.empty()) return std::nullopt;
  Performance out;
  for (auto& [name, counters] : objects) {
    gen::Object object{name, {}};
    for (auto& [counter_name, list] : counters) {
      for (auto& c : list) object.Counters.push_back(std::move(c));
    }
    out.Objects.push_back(std::move(object));
  }
  return out;
}

// The table is keyed by the object name exactly as configured, and repeated entries for a listed
// object cost no second call. An object that is listed but has no instances still gets an entry,
// with an empty list, which tells it apart from one that could not be listed.
std::map<std::string, std::vector<std::string>> performanceCounterInfo::GetObjectInstances(
    const PerformanceCounterConfig& cfg) {
  std::map<std::string, std::vector<std::string>> table;
  for (const auto& entry : cfg.PerformancePaths) {
    const std::string& object = entry.Path.Object;
    // An object that could not be listed is not in the table: a later entry asks again.
    if (Trim(object).empty() || table.contains(object)) continue;
    auto items = collector_->GetCountersAndInstances(object);
    if (!items.ok()) {
      log_->Error(transactionID_, "UnableToFetchInstance",
                  "error occured while trying to fetch counter and instance for object %s; error %v", object,
                  items.error());
      continue;
    }
    table[object] = std::move(items->second);
  }
  return table;
}

Result<std::optional<Performance>> performanceCounterInfo::GetPerformanceCounterData(
    const PerformanceCounterConfig& cfg) {
  // A fault inside is stopped here: no record and no error.
  Result<std::optional<Performance>> out = std::optional<Performance>();
  // out already holds "no record, no error", and a fault inside collect leaves the assignment
  // undone, so that is what the caller gets.
  common::RecoveryHandler(transactionID_, "GetPerformanceCounterData", [&] { out = collect(cfg); });
  return out;
}

Result<std::optional<Performance>> performanceCounterInfo::collect(const PerformanceCounterConfig& cfg) {
  const auto objects = GetObjectInstances(cfg);
  if (objects.empty()) return Error("objects are empty in performance counter file");
  std::vector<pdh::PerfPaths> paths;
  for (const auto& entry : cfg.PerformancePaths) {
    const model::Path& p = entry.Path;
    auto object = objects.find(p.Object);
    // A blank object name, or one whose listing failed above, is missing from the table and ends
    // here.
    if (object == objects.end()) {
      log_->Error(transactionID_, "ObjectIsInvalid", "provided object is not valid %s", p.Object);
      continue;
    }
    auto [instance, valid] = ValidateInstance(p.Instance, object->second);
    if (!valid) {
      log_->Error(transactionID_, "InstanceIsInvalid", "provided instance is not valid %s", p.Instance);
      continue;
    }
    // Object "Memory" without instances and counter "Available Bytes" give "\Memory\Available
    // Bytes"; an instance "_Total" would add "(_Total)" after the object.
    std::string path = "\\" + p.Object;
    if (!instance.empty()) path += "(" + instance + ")";
    path += "\\" + p.Counter;
    // The comparison is exact: a DataType other than "float" is read as a large integer, and
    // parseData later picks the value's type from the format of the record.
    paths.push_back({std::move(path), p.DataType == "float" ? pdh::kFormatDouble : pdh::kFormatLarge});
  }
  pdh::QueryResult sampled = collector_->QueryPerformanceData(paths);
  if (sampled.status != pdh::kErrorSuccess) return Errorf("error code %v in fetching counters", sampled.status);
  if (sampled.records.empty()) return Error("QueryPerformanceData perfData is empty");
  // Records can be present and yet all carry errors; parseData then gives nullopt, which
  // PerformanceCounterSummary reports as nil data.
  return parseData(sampled.records);
}

Result<Performance> performancecounter::PerformanceCounterSummary(const PerformanceCounterConfig& cfg) {
  Result<std::optional<Performance>> data = info_->GetPerformanceCounterData(cfg);
  HV_RETURN_IF_ERROR(data);
  if (!data->has_value()) return Error("generic performance counter data is nil");
  return std::move(data->value());
}

std::shared_ptr<PerformanceCounterInfo> NewPerformanceCounterInfo(std::shared_ptr<logger::Log> log,
                                                                  std::string transaction_id,
                                                                  std::shared_ptr<pdh::PerfWinCollector> collector) {
  return std::make_shared<performanceCounterInfo>(std::move(log), std::move(transaction_id), std::move(collector));
}

std::shared_ptr<PerformanceCounter> NewPerformanceCounter(std::shared_ptr<PerformanceCounterInfo> info) {
  return std::make_shared<performancecounter>(std::move(info));
}

}  // namespace hv::performancecounter
