// The kinds of report the plugin collects, each once: the key it is broadcast and signalled
// under, the name of its request handler, the broker path of its posts, how its record is
// collected and how each step that can fail is told. The broadcasters (broadcast.h) and the
// report request handler (src/handlers/report.h) both go through this table.
//
//   const ReportKind* kind = FindReport(kInventoryKey);
//   Collected c = kind->fetch(services);
//   if (!c.record) log.Error(txn, c.failed->code, c.failed->request_text, c.cause);
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/util/error.h"
#include "src/broadcast/record.h"
#include "src/config/config.h"
#include "src/config/perf_cfg.h"
#include "src/inventory/inventory.h"
#include "src/performance/performance.h"
#include "src/performancecounter/performancecounter.h"
#include "src/relations/relations.h"

namespace hv::broadcast {

inline constexpr std::string_view kRelationsKey = "relationsinfo";
inline constexpr std::string_view kPerformanceKey = "performanceinfo";
inline constexpr std::string_view kPerformanceCounterKey = "genericperformancecounterinfo";
inline constexpr std::string_view kInventoryKey = "inventoryinfo";

// The services the reports are collected through, built once at start-up and shared by the
// broadcasters and the request handlers. A kind whose service is absent is neither
// broadcast nor answered.
struct ReportServices {
  std::shared_ptr<performance::Performance> PerfInfo;
  std::shared_ptr<performancecounter::PerformanceCounter> PerfCntrInfo;
  std::shared_ptr<inventory::Inventory> InventoryInfo;
  std::shared_ptr<relations::Relations> RelationsInfo;
  std::shared_ptr<config::PerfCfgService> PerfCfgService;  // the counter file the counters read
};

// A step of a collection that can fail, and how each caller tells its failure: the request
// handler logs code and request_text (the cause for its verb) and answers the cause; the
// broadcaster fails with broadcast_text (the cause for its verb).
struct ReportStep {
  std::string_view code;
  std::string_view request_text;
  std::string_view broadcast_text;
};

// What one collection gave: the record, or the cause and the step that failed.
struct Collected {
  std::optional<Record> record;
  Error cause;
  const ReportStep* failed = nullptr;
};

struct ReportKind {
  std::string_view key;      // interval table key and on-demand signal key
  std::string_view handler;  // the handler registry's name
  std::string config::BrokerDataPath::*broker_path;
  // Collects once through the services (present when available says so).
  Collected (*fetch)(const ReportServices& services);
  bool (*available)(const ReportServices& services);
  // Logged at DEBUG with the record before a broadcast posts it; empty: nothing.
  std::string_view posted_debug;
};

// The four kinds, in the order the broadcasters are loaded.
extern const std::array<ReportKind, 4> kReports;

// The kind of a broadcast key, or of a handler name; nullptr when there is none (exact match).
const ReportKind* FindReport(std::string_view key);
const ReportKind* FindReportHandler(std::string_view handler);

}  // namespace hv::broadcast
