// The performance counter collector: samples lists of counter paths through PDH and lists
// the counters and instances of a performance object.
//
//   pdh::PerfWinCollect collector;   // the platform's PDH and the real clock
//   auto [records, status] = collector.QueryPerformanceData(
//       {{"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time", pdh::kFormatDouble}});
//
// Every sampling call opens its own PDH query, samples twice one second apart (through the
// injectable clock), reads the values and closes the query before it returns: the collector
// keeps no state and may be used from any number of threads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/pdh/api.h"
#include "lib/context/clock.h"
#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::pdh {

inline constexpr int kFormatDouble = 512;   // PDH_FMT_DOUBLE: a 64-bit float
inline constexpr int kFormatLarge = 1024;   // PDH_FMT_LARGE: a signed 64-bit integer

// The gap between the two samples of a sampling call.
inline constexpr std::chrono::seconds kSampleInterval{1};
// The parse buffer of the first PdhParseCounterPathW try, in bytes.
inline constexpr std::uint32_t kParseBufferSize = 480;
// The first PdhGetFormattedCounterArrayW try: bytes and items.
inline constexpr std::uint32_t kFormattedBufferSize = 12000;
inline constexpr std::uint32_t kFormattedItemCount = 500;
// The first buffer for a display name, in UTF-16 units (PDH_MAX_COUNTER_NAME).
inline constexpr std::uint32_t kNameBufferLength = 1024;

// One counter to sample. Format 512 or 1024; any other value is added to the query but
// yields no record.
struct PerfPaths {
  std::string FullPerfPath;  // "\Object(*)\Counter"; "(*)" asks for every instance
  int Format = kFormatDouble;
};

// One sampled value of one instance.
struct PerfData {
  std::string MachineName;
  std::string ObjectName;
  std::string InstanceName;  // the item's name; on a failed read the path's ("*" for a wildcard)
  std::string ParentInstance;
  std::uint32_t InstanceIndex = 0;
  std::string CounterName;   // as written in the requested path
  double DoubleValue = 0;    // Format 512
  std::int64_t LargeValue = 0;  // Format 1024
  int Format = 0;
  std::uint32_t RetError = 0;   // 0, or the PDH status of a failed read of this counter

  bool operator==(const PerfData&) const = default;
};
void FormatValue(FormatSink& sink, const PerfData& value);

// The result of one sampling: the records, and 0 or the PDH status that stopped it (then
// the records are empty).
struct QueryResult {
  std::vector<PerfData> records;
  Status status = kErrorSuccess;
};

class PerfWinCollector {
 public:
  virtual ~PerfWinCollector() = default;
  // Samples the paths, in English (PdhAddEnglishCounterW), in one query (about one second).
  // Status 0 on success, else the PDH
  // status that stopped the call (PdhOpenQueryW or either PdhCollectQueryData) with no
  // records. A path that cannot be parsed or added yields no record; a counter whose values
  // cannot be read yields one record carrying the status in RetError.
  virtual QueryResult QueryPerformanceData(const std::vector<PerfPaths>& paths) = 0;
  // Samples several lists in one one-second window: each list has its own query, so each
  // result (records and status) is exactly what QueryPerformanceData of that list alone
  // gives, but the whole call waits one second instead of one per list.
  virtual std::vector<QueryResult> QueryPerformanceDataSets(const std::vector<std::vector<PerfPaths>>& sets) = 0;
  // The counter names and instance names of an object (given without back-slashes, in
  // English; listed under its display-language name, found through the name table, or as
  // given when the table lacks it). The counter names are the display-language ones.
  // Errors: "Failed to get buffer size <status>", "Error getting counter items <status>".
  virtual Result<std::pair<std::vector<std::string>, std::vector<std::string>>> GetCountersAndInstances(
      const std::string& object) = 0;
};

class PerfWinCollect final : public PerfWinCollector {
 public:
  // The platform's PDH and the process's real clock.
  PerfWinCollect();
  PerfWinCollect(Api& api, context::Clock& clock) : api_(&api), clock_(&clock) {}

  QueryResult QueryPerformanceData(const std::vector<PerfPaths>& paths) override;
  std::vector<QueryResult> QueryPerformanceDataSets(const std::vector<std::vector<PerfPaths>>& sets) override;
  Result<std::pair<std::vector<std::string>, std::vector<std::string>>> GetCountersAndInstances(
      const std::string& object) override;

 private:
  Api* api_;
  context::Clock* clock_;
};

// The thin wrappers over the entry points, each answering the PDH status unchanged. An
// empty data source passes a null pointer (real-time data).
Status OpenQuery(Api& api, const std::string& data_source, std::uintptr_t user_data, QueryHandle* query);
Status CloseQuery(Api& api, QueryHandle query);
Status AddCounter(Api& api, QueryHandle query, const std::string& path, std::uintptr_t user_data,
                  CounterHandle* counter);
Status ParseCounterPath(Api& api, const std::string& path, void* buffer, std::uint32_t* size, std::uint32_t flags);
// The display-language name of an object or counter named in English: its index by name,
// then the name of that index; the English name itself when either lookup fails.
std::u16string DisplayName(Api& api, const std::string& english);

}  // namespace hv::pdh
