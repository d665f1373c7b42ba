// The simulated Performance Data Helper: pdh.dll's behaviour over the host fixture's "pdh"
// section, as far as the counter collector depends on it.
//
//   sim::SimPdh pdh([] { return sim::CurrentHost(); });
//   pdh::PerfWinCollect collector(pdh, clock);
//
// What it does like pdh.dll:
//   - PdhParseCounterPathW: "\\machine\object(parent/instance#index)\counter" with every part
//     but object and counter optional; the record and its texts in the caller's buffer, the
//     machine "\\<hostName>" when the path names none; PDH_MORE_DATA with the byte size when
//     the buffer is too small; PDH_CSTATUS_BAD_COUNTERNAME for a path it cannot read.
//   - PdhAddCounterW: the object and counter in the host's display language (the fixture's
//     "pdhDisplayNames"; English where it translates none), PdhAddEnglishCounterW: in
//     English; PDH_CSTATUS_NO_OBJECT / PDH_CSTATUS_NO_COUNTER for names the host lacks in that
//     language (names match without regard to case), so an English path fails
//     PdhAddCounterW on a host whose display language is not English, as on Windows.
//   - PdhCollectQueryData: PDH_NO_DATA for a query without counters; the object's
//     "collectStatus" when the query holds one of its counters.
//   - PdhGetFormattedCounterArrayW: one item per instance of a "*" path (in the object's
//     order), one for a named instance (the host's spelling); PDH_MORE_DATA with the byte size
//     (24 bytes per item plus the names) and the item count when the buffer is too small;
//     PDH_INVALID_DATA before the query has two samples; the counter's "failedCounters"
//     status; PDH_CSTATUS_NO_INSTANCE for an instance the object lacks. Successive reads of a
//     counter alternate between the fixture's values and those values plus its "steps" value.
//   - PdhEnumObjectItemsW: the object by its display name; its counters (display names) and
//     instances as multi-strings; PDH_MORE_DATA with both lengths (in UTF-16 units) when a
//     buffer is missing or short; PDH_CSTATUS_NO_OBJECT.
//   - PdhLookupPerfIndexByNameW: the index of an English object or counter name in the host's
//     name table (sim/host.h), PDH_STRING_NOT_FOUND for another name.
//     PdhLookupPerfNameByIndexW: the display name of an index, its length in UTF-16 units
//     with the zero; PDH_MORE_DATA with that length when the buffer is short;
//     PDH_INVALID_ARGUMENT for an index the table lacks.
// Handles are checked: an unknown one answers PDH_INVALID_HANDLE. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/pdh/api.h"
#include "lib/util/error.h"
#include "sim/host.h"

namespace hv::sim {

class SimPdh final : public pdh::Api {
 public:
  using HostSource = std::function<Result<std::shared_ptr<const Host>>()>;
  explicit SimPdh(HostSource host);
  explicit SimPdh(std::shared_ptr<const Host> host);

  pdh::Status OpenQuery(const pdh::PdhChar* data_source, std::uintptr_t user_data, pdh::QueryHandle* query) override;
  pdh::Status CloseQuery(pdh::QueryHandle query) override;
  pdh::Status AddCounter(pdh::QueryHandle query, const pdh::PdhChar* path, std::uintptr_t user_data,
                         pdh::CounterHandle* counter) override;
  pdh::Status AddEnglishCounter(pdh::QueryHandle query, const pdh::PdhChar* path, std::uintptr_t user_data,
                                pdh::CounterHandle* counter) override;
  pdh::Status CollectQueryData(pdh::QueryHandle query) override;
  pdh::Status RemoveCounter(pdh::CounterHandle counter) override;
  pdh::Status GetFormattedCounterArray(pdh::CounterHandle counter, std::uint32_t format, std::uint32_t* buffer_size,
                                       std::uint32_t* item_count, void* buffer) override;
  pdh::Status ParseCounterPath(const pdh::PdhChar* path, void* buffer, std::uint32_t* buffer_size,
                               std::uint32_t flags) override;
  pdh::Status EnumObjectItems(const pdh::PdhChar* data_source, const pdh::PdhChar* machine,
                              const pdh::PdhChar* object, pdh::PdhChar* counter_list, std::uint32_t* counter_length,
                              pdh::PdhChar* instance_list, std::uint32_t* instance_length, std::uint32_t detail_level,
                              std::uint32_t flags) override;
  pdh::Status LookupPerfIndexByName(const pdh::PdhChar* machine, const pdh::PdhChar* name,
                                    std::uint32_t* index) override;
  pdh::Status LookupPerfNameByIndex(const pdh::PdhChar* machine, std::uint32_t index, pdh::PdhChar* name,
                                    std::uint32_t* length) override;

  // What a test checks after a run: queries and counters still open, and calls made.
  struct Stats {
    std::size_t open_queries = 0;
    std::size_t open_counters = 0;
    std::size_t opened = 0;      // PdhOpenQueryW calls that gave a query
    std::size_t collections = 0; // PdhCollectQueryData calls
    std::size_t formatted_reads = 0;  // PdhGetFormattedCounterArrayW calls
    std::size_t enumerations = 0;     // PdhEnumObjectItemsW calls
  };
  Stats stats() const;

 private:
  struct Query {
    std::shared_ptr<const Host> host;
    int samples = 0;
  };
  struct Counter {
    pdh::QueryHandle query = 0;
    std::string object;    // the host's spelling
    std::string counter;   // the host's spelling
    bool has_instance = false;
    std::string instance;  // as the path wrote it; "*" for every instance
  };

  pdh::Status Add(pdh::QueryHandle query, const pdh::PdhChar* path, bool english, pdh::CounterHandle* counter);

  HostSource host_;
  mutable std::mutex mu_;
  std::uintptr_t next_handle_ = 0x1000;
  std::map<pdh::QueryHandle, Query> queries_;
  std::map<pdh::CounterHandle, Counter> counters_;
  std::map<std::string, std::uint64_t> reads_;  // "object\counter" -> successful reads
  Stats stats_;
};

}  // namespace hv::sim
