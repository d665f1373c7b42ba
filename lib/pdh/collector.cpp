#include "lib/pdh/collector.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/pdh/text.h"

namespace hv::pdh {

void FormatValue(FormatSink& sink, const PerfData& value) {
  sink.BeginStruct();
  sink.Field("MachineName", value.MachineName);
  sink.Field("ObjectName", value.ObjectName);
  sink.Field("InstanceName", value.InstanceName);
  sink.Field("ParentInstance", value.ParentInstance);
  sink.Field("InstanceIndex", value.InstanceIndex);
  sink.Field("CounterName", value.CounterName);
  sink.Field("DoubleValue", value.DoubleValue);
  sink.Field("LargeValue", value.LargeValue);
  sink.Field("Format", value.Format);
  sink.Field("RetError", value.RetError);
  sink.EndStruct();
}

Status OpenQuery(Api& api, const std::string& data_source, std::uintptr_t user_data, QueryHandle* query) {
  if (data_source.empty()) return api.OpenQuery(nullptr, user_data, query);
  const std::u16string source = Utf8ToUtf16(data_source);
  return api.OpenQuery(source.c_str(), user_data, query);
}

Status CloseQuery(Api& api, QueryHandle query) { return api.CloseQuery(query); }

Status AddCounter(Api& api, QueryHandle query, const std::string& path, std::uintptr_t user_data,
                  CounterHandle* counter) {
  const std::u16string wide = Utf8ToUtf16(path);
  return api.AddCounter(query, wide.c_str(), user_data, counter);
}

Status ParseCounterPath(Api& api, const std::string& path, void* buffer, std::uint32_t* size, std::uint32_t flags) {
  const std::u16string wide = Utf8ToUtf16(path);
  return api.ParseCounterPath(wide.c_str(), buffer, size, flags);
}

namespace {

// A byte buffer aligned for the records PDH writes at its start.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t bytes) : words_(std::make_unique<std::uint64_t[]>(bytes / 8 + 1)) {}
  void* data() { return words_.get(); }

 private:
  std::unique_ptr<std::uint64_t[]> words_;
};

// The parsed elements of a path, copied out of PDH's buffer as texts.
struct CounterInfo {
  std::string machine, object, instance, parent, counter;
  std::uint32_t index = 0;
};

// The working record of one requested path within one call.
struct perfHCounter {
  PerfPaths paths;
  CounterInfo counterInfo;
  CounterHandle hCounter = 0;
  Status retError = kErrorSuccess;
};

PerfData RecordFrom(const perfHCounter& c) {
  PerfData d;
  d.MachineName = c.counterInfo.machine;
  d.ObjectName = c.counterInfo.object;
  d.InstanceName = c.counterInfo.instance;
  d.ParentInstance = c.counterInfo.parent;
  d.InstanceIndex = c.counterInfo.index;
  d.CounterName = c.counterInfo.counter;
  d.Format = c.paths.Format;
  return d;
}

// One list of paths in its own PDH query. The query is closed (its counters removed first)
// on every way out, an unexpected fault included.
class QuerySet {
 public:
  explicit QuerySet(Api& api) : api_(api) {}
  ~QuerySet() { Close(); }
  QuerySet(const QuerySet&) = delete;
  QuerySet& operator=(const QuerySet&) = delete;

  bool live() const { return open_ && status_ == kErrorSuccess; }
  Status status() const { return status_; }

  void Open(const std::vector<PerfPaths>& paths) {
    status_ = api_.OpenQuery(nullptr, 0, &query_);
    if (status_ != kErrorSuccess) return;
    open_ = true;
    counters_.reserve(paths.size());
    for (const PerfPaths& p : paths) counters_.push_back(Add(p));
  }

  void Collect() {
    if (!live()) return;
    status_ = api_.CollectQueryData(query_);
    if (status_ != kErrorSuccess) Close();
  }

  // The records, counter by counter; removes the counters and closes the query.
  std::vector<PerfData> Read() {
    std::vector<PerfData> out;
    if (!live()) return out;
    for (const perfHCounter& c : counters_) {
      if (c.retError != kErrorSuccess) continue;
      if (c.paths.Format == kFormatLarge || c.paths.Format == kFormatDouble) ReadValues(c, out);
    }
    Close();
    return out;
  }

 private:
  perfHCounter Add(const PerfPaths& p) {
    perfHCounter c;
    c.paths = p;
    const std::u16string path = Utf8ToUtf16(p.FullPerfPath);
    std::uint32_t size = kParseBufferSize;
    auto buffer = std::make_unique<AlignedBuffer>(size);
    c.retError = api_.ParseCounterPath(path.c_str(), buffer->data(), &size, 0);
    if (c.retError == kMoreData) {
      buffer = std::make_unique<AlignedBuffer>(size);
      c.retError = api_.ParseCounterPath(path.c_str(), buffer->data(), &size, 0);
    }
    if (c.retError != kErrorSuccess) return c;
    CounterPathElements e;
    std::memcpy(&e, buffer->data(), sizeof e);
    c.counterInfo = CounterInfo{LpOleStrToString(e.szMachineName), LpOleStrToString(e.szObjectName),
                                LpOleStrToString(e.szInstanceName), LpOleStrToString(e.szParentInstance),
                                LpOleStrToString(e.szCounterName), e.dwInstanceIndex};
    // The paths the collector samples are English (the summary's fixed paths, the counter
    // file's entries): on a host whose display language is not English PdhAddCounterW knows
    // them by no name.
    c.retError = api_.AddEnglishCounter(query_, path.c_str(), 0, &c.hCounter);
    if (c.retError != kErrorSuccess) c.hCounter = 0;
    return c;
  }

  // getPerfDoubleValue / getPerfLargeValue.
  void ReadValues(const perfHCounter& c, std::vector<PerfData>& out) {
    const bool large = c.paths.Format == kFormatLarge;
    const std::uint32_t format = large ? kFmtLarge : kFmtDouble;
    std::uint32_t size = kFormattedBufferSize;
    std::uint32_t count = kFormattedItemCount;
    auto buffer = std::make_unique<AlignedBuffer>(size);
    Status s = api_.GetFormattedCounterArray(c.hCounter, format, &size, &count, buffer->data());
    if (s == kMoreData) {
      // Room for twice the items PDH reported, 24 bytes each, and never less than the byte
      // size it reported: names longer than 11 characters need more than 24 bytes per item.
      const std::uint32_t reported_size = size;
      count = count * 2;
      size = std::max(static_cast<std::uint32_t>(kFmtItemSize) * count, reported_size);
      buffer = std::make_unique<AlignedBuffer>(size);
      s = api_.GetFormattedCounterArray(c.hCounter, format, &size, &count, buffer->data());
    }
    if (s != kErrorSuccess) {
      PerfData failed = RecordFrom(c);
      failed.RetError = s;
      out.push_back(std::move(failed));
      return;
    }
    const auto* base = static_cast<const unsigned char*>(buffer->data());
    for (std::uint32_t i = 0; i < count; ++i) {
      PerfData d = RecordFrom(c);
      if (large) {
        FmtCounterValueItemLarge item;
        std::memcpy(&item, base + i * kFmtItemSize, sizeof item);
        d.InstanceName = LpOleStrToString(item.szName);
        d.LargeValue = item.FmtValue.Value;
      } else {
        FmtCounterValueItemDouble item;
        std::memcpy(&item, base + i * kFmtItemSize, sizeof item);
        d.InstanceName = LpOleStrToString(item.szName);
        d.DoubleValue = item.FmtValue.Value;
      }
      out.push_back(std::move(d));
    }
  }

  void Close() {
    if (!open_) return;
    open_ = false;
    for (perfHCounter& c : counters_) {
      if (c.hCounter != 0) api_.RemoveCounter(c.hCounter);
      c.hCounter = 0;
    }
    api_.CloseQuery(query_);
  }

  Api& api_;
  QueryHandle query_ = 0;
  bool open_ = false;
  Status status_ = kErrorSuccess;
  std::vector<perfHCounter> counters_;
};

}  // namespace

PerfWinCollect::PerfWinCollect() : api_(&PlatformApi()), clock_(&context::SystemClock()) {}

QueryResult PerfWinCollect::QueryPerformanceData(const std::vector<PerfPaths>& paths) {
  return std::move(QueryPerformanceDataSets({paths}).front());
}

std::vector<QueryResult> PerfWinCollect::QueryPerformanceDataSets(const std::vector<std::vector<PerfPaths>>& sets) {
  std::vector<QueryResult> results(sets.size());
  std::vector<std::unique_ptr<QuerySet>> queries(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].empty()) continue;  // pdh.dll is not touched
    queries[i] = std::make_unique<QuerySet>(*api_);
    queries[i]->Open(sets[i]);
  }
  bool any_live = false;
  for (auto& q : queries) {
    if (!q) continue;
    q->Collect();
    any_live = any_live || q->live();
  }
  // One wait for every query: the second sample gives rate and percentage counters their
  // two values.
  if (any_live) clock_->SleepFor(kSampleInterval);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (!queries[i]) continue;
    queries[i]->Collect();
    results[i].records = queries[i]->Read();
    results[i].status = queries[i]->status();
  }
  return results;
}

std::u16string DisplayName(Api& api, const std::string& english) {
  std::u16string name = Utf8ToUtf16(english);
  std::uint32_t index = 0;
  if (api.LookupPerfIndexByName(nullptr, name.c_str(), &index) != kErrorSuccess) return name;
  // A buffer first (some pdh.dll builds refuse a null one), a larger one if PDH asks for it.
  std::vector<PdhChar> display(kNameBufferLength);
  auto length = static_cast<std::uint32_t>(display.size());
  Status s = api.LookupPerfNameByIndex(nullptr, index, display.data(), &length);
  if (s == kMoreData && length > display.size()) {
    display.resize(length);
    s = api.LookupPerfNameByIndex(nullptr, index, display.data(), &length);
  }
  if (s != kErrorSuccess) return name;
  display.back() = 0;
  return std::u16string(display.data());
}

Result<std::pair<std::vector<std::string>, std::vector<std::string>>> PerfWinCollect::GetCountersAndInstances(
    const std::string& object) {
  // PdhEnumObjectItemsW knows the object by its display-language name.
  const std::u16string name = DisplayName(*api_, object);
  std::uint32_t counter_length = 0, instance_length = 0;
  Status s = api_->EnumObjectItems(nullptr, nullptr, name.c_str(), nullptr, &counter_length, nullptr,
                                   &instance_length, kPerfDetailWizard, 0);
  if (s != kMoreData) return Errorf("Failed to get buffer size %v", s);
  // A buffer of at least one unit, so that an object without counters is asked with a buffer.
  std::vector<PdhChar> counters(std::max<std::uint32_t>(counter_length, 1));
  std::vector<PdhChar> instances(instance_length);
  s = api_->EnumObjectItems(nullptr, nullptr, name.c_str(), counters.data(), &counter_length,
                            instance_length > 0 ? instances.data() : nullptr, &instance_length, kPerfDetailWizard, 0);
  if (s != kErrorSuccess) return Errorf("Error getting counter items %v", s);
  return std::make_pair(ConvertWindowsStringList(counters), ConvertWindowsStringList(instances));
}

}  // namespace hv::pdh
