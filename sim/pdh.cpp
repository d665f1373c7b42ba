/*
 * Simulates the performance counter API in memory over the data of a simulated host. A query pins
 * the host it was opened on, counters are resolved against that host when added, and formatted
 * reads need two successful collections first. Queries, counters, read counts and statistics share
 * one mutex, while the host source is called without it, so the source has to cope with concurrent
 * calls by itself. Results go into caller buffers sized by a first call that reports the needed
 * length.
 */
#include "sim/pdh.h"

#include <cstring>
#include <optional>
#include <vector>

#include "lib/pdh/text.h"
#include "sim/text.h"

namespace hv::sim {
namespace {

struct ParsedPath {
  // Keeps its two leading backslashes; empty when the path names no machine.
  std::string machine;
  std::string object;
  // Separates a path without parentheses from one whose parentheses are empty.
  bool has_instance = false;
  std::string instance;
  std::string parent;
  std::uint32_t index = 0;
  std::string counter;
};

// "\\machine\object(parent/instance#index)\counter"; nullopt when it cannot be read.
std::optional<ParsedPath> ParsePath(std::string_view path) {
  ParsedPath out;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    const std::size_t end = path.find('\\', 2);
    if (end == std::string_view::npos || end == 2) return std::nullopt;
    out.machine = std::string(path.substr(0, end));
    // Leaves the backslash before the object in place, so paths with and without a machine go
    // through the same check below.
    path.remove_prefix(end);
  }
  if (path.empty() || path[0] != '\\') return std::nullopt;
  path.remove_prefix(1);
  const std::size_t open = path.find('(');
  // The counter starts after the last backslash, so an instance name may itself contain
  // backslashes.
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos || last + 1 == path.size()) return std::nullopt;
  out.counter = std::string(path.substr(last + 1));
  std::string_view object_part = path.substr(0, last);
  // A parenthesis after the last backslash belongs to the counter name: "\Obj\Rate (x)" has no
  // instance.
  if (open != std::string_view::npos && open < last) {
    if (object_part.back() != ')') return std::nullopt;
    // The closing parenthesis was just checked, so the length cannot underflow: "Obj(a)" has size
    // 6 and open 3, which leaves 1 character.
    std::string_view instance = object_part.substr(open + 1, object_part.size() - open - 2);
    object_part = object_part.substr(0, open);
    out.has_instance = true;
    // The parent is cut off at the first slash and the index at the last '#': "a/b#2" gives parent
    // "a", instance "b" and index 2.
    if (const std::size_t slash = instance.find('/'); slash != std::string_view::npos) {
      out.parent = std::string(instance.substr(0, slash));
      instance.remove_prefix(slash + 1);
    }
    if (const std::size_t hash = instance.rfind('#'); hash != std::string_view::npos && hash + 1 < instance.size()) {
      std::uint32_t index = 0;
      bool digits = true;
      for (char c : instance.substr(hash + 1)) {
        digits = digits && c >= '0' && c <= '9';
        index = index * 10 + static_cast<std::uint32_t>(c - '0');
      }
      // The sum above also runs over characters that are not digits, but it counts only if all
      // were digits. Otherwise, as in "disk#x", the '#' stays part of the instance name.
      if (digits) {
        out.index = index;
        instance = instance.substr(0, hash);
      }
    }
    out.instance = std::string(instance);
  }
  // With the instance removed, a backslash left here means one part too many, as in "\a\b\c".
  if (object_part.empty() || object_part.find('\\') != std::string_view::npos) return std::nullopt;
  out.object = std::string(object_part);
  return out;
}

// Length of a text in UTF-16 units including its NUL, so "CPU" needs 4. The sizing code relies on
// this being exactly what Put writes.
std::size_t Units(const std::string& utf8) { return pdh::Utf8ToUtf16(utf8).size() + 1; }

// Copies a text as UTF-16 with its NUL to `at`; returns the position after it.
pdh::PdhChar* Put(pdh::PdhChar* at, const std::string& utf8) {
  // There is no bounds check here; callers compare the buffer with the sum of Units before the
  // first Put.
  const std::u16string units = pdh::Utf8ToUtf16(utf8);
  std::memcpy(at, units.data(), units.size() * sizeof(pdh::PdhChar));
  at[units.size()] = 0;
  return at + units.size() + 1;
}

}  // namespace

// The source is asked again on each open, parse without a machine, enumeration and lookup; the
// other constructor wraps one fixed host in such a source.
SimPdh::SimPdh(HostSource host) : host_(std::move(host)) {}
SimPdh::SimPdh(std::shared_ptr<const Host> host)
    : host_([host = std::move(host)]() -> Result<std::shared_ptr<const Host>> { return host; }) {}

SimPdh::Stats SimPdh::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Stats s = stats_;
  // The open counts are taken from the maps at this moment, while the other figures accumulate
  // over the object's life.
  s.open_queries = queries_.size();
  s.open_counters = counters_.size();
  return s;
}

pdh::Status SimPdh::OpenQuery(const pdh::PdhChar* data_source, std::uintptr_t, pdh::QueryHandle* query) {
  if (query == nullptr) return pdh::kInvalidArgument;
  if (data_source != nullptr && *data_source != 0) return pdh::kInvalidArgument;  // log files: not simulated
  Result<std::shared_ptr<const Host>> host = host_();
  if (!host.ok()) return pdh::kModuleNotFound;
  std::lock_guard<std::mutex> lock(mu_);
  // Queries and counters draw from one sequence, so the handle of one is not found among the
  // other.
  const pdh::QueryHandle handle = next_handle_++;
  // The query shares ownership of its host, so its counters keep reading the same data even if the
  // source later returns another host.
  queries_.emplace(handle, Query{std::move(host).value(), 0});
  ++stats_.opened;
  *query = handle;
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::CloseQuery(pdh::QueryHandle query) {
  std::lock_guard<std::mutex> lock(mu_);
  if (queries_.erase(query) == 0) return pdh::kInvalidHandle;
  // Counters must go together with their query: GetFormattedCounterArray looks up the query of a
  // counter with at(), which would throw for a closed one.
  std::erase_if(counters_, [&](const auto& entry) { return entry.second.query == query; });
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::AddCounter(pdh::QueryHandle query, const pdh::PdhChar* path, std::uintptr_t,
                               pdh::CounterHandle* counter) {
  return Add(query, path, /*english=*/false, counter);
}

pdh::Status SimPdh::AddEnglishCounter(pdh::QueryHandle query, const pdh::PdhChar* path, std::uintptr_t,
                                      pdh::CounterHandle* counter) {
  return Add(query, path, /*english=*/true, counter);
}

pdh::Status SimPdh::Add(pdh::QueryHandle query, const pdh::PdhChar* path, bool english, pdh::CounterHandle* counter) {
  if (path == nullptr || counter == nullptr) return pdh::kInvalidArgument;
  std::lock_guard<std::mutex> lock(mu_);
  auto q = queries_.find(query);
  if (q == queries_.end()) return pdh::kInvalidHandle;
  std::optional<ParsedPath> parsed = ParsePath(pdh::LpOleStrToString(path));
  if (!parsed) return pdh::kCstatusBadCountername;
  const Host& host = *q->second.host;
  // Only this lookup and the counter's depend on the language; the rest is common to both ways of
  // adding.
  const PdhObject* object =
      english ? host.FindPdhObject(parsed->object) : host.FindPdhObjectByDisplayName(parsed->object);
  if (object == nullptr) return pdh::kCstatusNoObject;
  const PdhCounter* found =
      english ? object->FindCounter(parsed->counter) : object->FindCounterByDisplayName(parsed->counter);
  if (found == nullptr) return pdh::kCstatusNoCounter;
  const pdh::CounterHandle handle = next_handle_++;
  // Stores the names by which FindPdhObject and FindCounter find the entries again, not the path's
  // spelling, so later reads need not know which language the counter was added in. A parent is
  // joined to the instance as "parent/instance", the form compared with the value names on
  // reading.
  counters_.emplace(handle, Counter{query, object->name, found->name, parsed->has_instance,
                                    parsed->parent.empty() ? parsed->instance : parsed->parent + "/" + parsed->instance});
  *counter = handle;
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::CollectQueryData(pdh::QueryHandle query) {
  std::lock_guard<std::mutex> lock(mu_);
  // Counted before the handle check, so failed calls are included.
  ++stats_.collections;
  auto q = queries_.find(query);
  if (q == queries_.end()) return pdh::kInvalidHandle;
  bool any = false;
  for (const auto& [handle, c] : counters_) {
    if (c.query != query) continue;
    any = true;
    const PdhObject* object = q->second.host->FindPdhObject(c.object);
    // The first failing object in handle order decides the status, and the collection then adds no
    // sample to the query.
    if (object != nullptr && object->collect_status != 0) return object->collect_status;
  }
  if (!any) return pdh::kNoData;
  ++q->second.samples;
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::RemoveCounter(pdh::CounterHandle counter) {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_.erase(counter) == 0 ? pdh::kInvalidHandle : pdh::kErrorSuccess;
}

pdh::Status SimPdh::GetFormattedCounterArray(pdh::CounterHandle counter, std::uint32_t format,
                                             std::uint32_t* buffer_size, std::uint32_t* item_count, void* buffer) {
  if (buffer_size == nullptr || item_count == nullptr) return pdh::kInvalidArgument;
  const bool as_double = (format & pdh::kFmtDouble) != 0;
  const bool as_large = (format & pdh::kFmtLarge) != 0;
  // Exactly one of the two formats must be requested; equal flags mean both or neither.
  if (as_double == as_large) return pdh::kInvalidArgument;
  std::lock_guard<std::mutex> lock(mu_);
  ++stats_.formatted_reads;
  auto c = counters_.find(counter);
  if (c == counters_.end()) return pdh::kInvalidHandle;
  const Query& query = queries_.at(c->second.query);
  // Samples are counted per query, and only successful collections raise the number.
  if (query.samples < 2) return pdh::kInvalidData;
  const PdhObject* object = query.host->FindPdhObject(c->second.object);
  const PdhCounter* source = object != nullptr ? object->FindCounter(c->second.counter) : nullptr;
  if (source == nullptr) return pdh::kCstatusNoCounter;
  if (source->read_status != 0) return source->read_status;

  std::vector<std::pair<std::string, double>> items;
  // A "*" path takes all values, and so does a path without an instance on an object that has
  // none. A named instance takes the first value whose name matches regardless of ASCII case. A
  // path without an instance on an object that has some selects nothing and ends in
  // kCstatusNoInstance.
  if (c->second.has_instance && c->second.instance == "*") {
    items = source->values;
  } else if (!c->second.has_instance && object->instances.empty()) {
    items = source->values;
  } else if (c->second.has_instance) {
    for (const auto& value : source->values) {
      if (EqualFoldAscii(value.first, c->second.instance)) {
        items.push_back(value);
        break;
      }
    }
  }
  // Only "*" may come out empty without being an error.
  if (items.empty() && !(c->second.has_instance && c->second.instance == "*")) return pdh::kCstatusNoInstance;

  // The buffer holds all fixed-size records first and the names behind them. For items "a" and
  // "bc" that is 2 * 24 + (2 + 3) * 2 = 58 bytes.
  std::size_t needed = items.size() * pdh::kFmtItemSize;
  for (const auto& item : items) needed += Units(item.first) * sizeof(pdh::PdhChar);
  if (buffer == nullptr || *buffer_size < needed) {
    *buffer_size = static_cast<std::uint32_t>(needed);
    *item_count = static_cast<std::uint32_t>(items.size());
    return pdh::kMoreData;
  }
  // Reached only once the buffer is large enough, so a sizing call does not disturb the
  // alternation. The key holds neither query nor handle, so all handles on the same counter
  // advance one shared count.
  std::uint64_t& reads = reads_[object->name + "\\" + source->name];
  // With a value of 10 and a step of 5, successive reads give 10, 15, 10.
  const double shift = (reads % 2 == 1) ? source->step : 0;  // alternate: base, base + step, ...
  ++reads;
  auto* base = static_cast<unsigned char*>(buffer);
  auto* names = reinterpret_cast<pdh::PdhChar*>(base + items.size() * pdh::kFmtItemSize);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double value = items[i].second + shift;
    unsigned char* slot = base + i * pdh::kFmtItemSize;
    if (as_double) {
      pdh::FmtCounterValueItemDouble item{names, {0, value}};
      // Copying bytes does not require the caller's buffer to be aligned for the record.
      std::memcpy(slot, &item, sizeof item);
    } else {
      // The cast drops the fraction, so 2.9 becomes 2.
      pdh::FmtCounterValueItemLarge item{names, {0, static_cast<std::int64_t>(value)}};
      std::memcpy(slot, &item, sizeof item);
    }
    // The record just written points at the start of its name; this moves on to where the next
    // name begins.
    names = Put(names, items[i].first);
  }
  *buffer_size = static_cast<std::uint32_t>(needed);
  *item_count = static_cast<std::uint32_t>(items.size());
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::ParseCounterPath(const pdh::PdhChar* path, void* buffer, std::uint32_t* buffer_size,
                                     std::uint32_t) {
  if (path == nullptr || buffer_size == nullptr) return pdh::kInvalidArgument;
  std::optional<ParsedPath> parsed = ParsePath(pdh::LpOleStrToString(path));
  if (!parsed) return pdh::kCstatusBadCountername;
  // Has to be filled in before sizing, since the machine text takes part in the length. A failing
  // host source does not fail the parse; the name falls back to "localhost".
  if (parsed->machine.empty()) {
    Result<std::shared_ptr<const Host>> host = host_();
    parsed->machine = "\\\\" + (host.ok() ? (*host)->host_name() : std::string("localhost"));
  }
  // For "\Obj(a/b#2)\C" on host "h" the units are 4 for "\\h", 4 for "Obj", 2 for "C", 2 for "b"
  // and 2 for "a": 14 units, or 28 bytes after the record. The conditions must stay the same as
  // those around the Put calls below, or the texts would overrun the buffer.
  std::size_t units = Units(parsed->machine) + Units(parsed->object) + Units(parsed->counter);
  if (parsed->has_instance) units += Units(parsed->instance);
  if (!parsed->parent.empty()) units += Units(parsed->parent);
  const std::size_t needed = sizeof(pdh::CounterPathElements) + units * sizeof(pdh::PdhChar);
  if (buffer == nullptr || *buffer_size < needed) {
    *buffer_size = static_cast<std::uint32_t>(needed);
    return pdh::kMoreData;
  }
  auto* elements = static_cast<pdh::CounterPathElements*>(buffer);
  auto* at = reinterpret_cast<pdh::PdhChar*>(static_cast<unsigned char*>(buffer) + sizeof(pdh::CounterPathElements));
  *elements = pdh::CounterPathElements{};
  elements->szMachineName = at;
  at = Put(at, parsed->machine);
  elements->szObjectName = at;
  at = Put(at, parsed->object);
  // Without an instance or a parent, the matching pointer stays null from the reset of the record.
  if (parsed->has_instance) {
    elements->szInstanceName = at;
    at = Put(at, parsed->instance);
  }
  if (!parsed->parent.empty()) {
    elements->szParentInstance = at;
    at = Put(at, parsed->parent);
  }
  elements->dwInstanceIndex = parsed->index;
  elements->szCounterName = at;
  Put(at, parsed->counter);
  *buffer_size = static_cast<std::uint32_t>(needed);
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::EnumObjectItems(const pdh::PdhChar* data_source, const pdh::PdhChar*,
                                    const pdh::PdhChar* object_name, pdh::PdhChar* counter_list,
                                    std::uint32_t* counter_length, pdh::PdhChar* instance_list,
                                    std::uint32_t* instance_length, std::uint32_t, std::uint32_t) {
  if (object_name == nullptr || counter_length == nullptr || instance_length == nullptr) return pdh::kInvalidArgument;
  if (data_source != nullptr && *data_source != 0) return pdh::kInvalidArgument;
  {
    // The lock covers only the statistic and is released before the host source is called.
    // Enumerations that then fail on the host or object are counted too.
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.enumerations;
  }
  Result<std::shared_ptr<const Host>> host = host_();
  if (!host.ok()) return pdh::kModuleNotFound;
  const PdhObject* object = (*host)->FindPdhObjectByDisplayName(pdh::LpOleStrToString(object_name));
  if (object == nullptr) return pdh::kCstatusNoObject;

  // Length of a multi-string: each name with its NUL plus one closing NUL, so "ab" and "c" need 3
  // + 2 + 1 = 6 units. An empty list needs 0 and gets no terminator.
  auto length = [](const auto& names, auto name_of) {
    std::size_t units = 0;
    for (const auto& n : names) units += Units(name_of(n));
    return units == 0 ? std::size_t{0} : units + 1;
  };
  const std::size_t counters_needed =
      length(object->counters, [](const PdhCounter& c) -> const std::string& { return c.display_name; });
  const std::size_t instances_needed = length(object->instances, [](const std::string& s) -> const std::string& { return s; });
  // One short buffer is enough to report both lengths and write neither list. A list that needs
  // nothing may come with a null buffer, as for an object without instances.
  if ((counters_needed > 0 && (counter_list == nullptr || *counter_length < counters_needed)) ||
      (instances_needed > 0 && (instance_list == nullptr || *instance_length < instances_needed))) {
    *counter_length = static_cast<std::uint32_t>(counters_needed);
    *instance_length = static_cast<std::uint32_t>(instances_needed);
    return pdh::kMoreData;
  }
  pdh::PdhChar* at = counter_list;
  for (const auto& c : object->counters) at = Put(at, c.display_name);
  // Without counters the list pointer may be null, so the closing NUL is written only when there
  // is something to close.
  if (counters_needed > 0) *at = 0;
  if (instances_needed > 0) {
    at = instance_list;
    for (const auto& i : object->instances) at = Put(at, i);
    *at = 0;
  }
  *counter_length = static_cast<std::uint32_t>(counters_needed);
  *instance_length = static_cast<std::uint32_t>(instances_needed);
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::LookupPerfIndexByName(const pdh::PdhChar*, const pdh::PdhChar* name, std::uint32_t* index) {
  if (name == nullptr || index == nullptr) return pdh::kInvalidArgument;
  Result<std::shared_ptr<const Host>> host = host_();
  if (!host.ok()) return pdh::kModuleNotFound;
  // The entry found belongs to the host, which the local result keeps alive until the index is
  // copied.
  const PdhName* found = (*host)->FindPdhName(pdh::LpOleStrToString(name));
  if (found == nullptr) return pdh::kStringNotFound;
  *index = found->index;
  return pdh::kErrorSuccess;
}

pdh::Status SimPdh::LookupPerfNameByIndex(const pdh::PdhChar*, std::uint32_t index, pdh::PdhChar* name,
                                          std::uint32_t* length) {
  if (length == nullptr) return pdh::kInvalidArgument;
  Result<std::shared_ptr<const Host>> host = host_();
  if (!host.ok()) return pdh::kModuleNotFound;
  const PdhName* found = (*host)->FindPdhNameByIndex(index);
  if (found == nullptr) return pdh::kInvalidArgument;
  // Counted in UTF-16 units with the NUL, not in bytes as ParseCounterPath does.
  const std::size_t needed = Units(found->display);
  if (name == nullptr || *length < needed) {
    *length = static_cast<std::uint32_t>(needed);
    return pdh::kMoreData;
  }
  Put(name, found->display);
  *length = static_cast<std::uint32_t>(needed);
  return pdh::kErrorSuccess;
}

}  // namespace hv::sim
