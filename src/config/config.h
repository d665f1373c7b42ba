// The plugin configuration: one JSON file (path = argument 1) with HP_ environment
// overrides, decoded into Config.
//
//   config::Config cfg;
//   if (Error err = cfg.LoadConfig(path)) hv::FatalLine(err.Text());
//
// Keys match without regard to case at every level; values convert leniently between text,
// numbers and truth values; every key present in the file can be overridden by
// HP_<KEY PATH IN UPPER CASE> (levels joined by "."), e.g. HP_LOGLEVEL,
// HP_PLUGINPATH.PROCESSES, HP_BROADCASTINTERVAL.INVENTORYINFO. An empty variable is not set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/json/record.h"
#include "lib/util/duration.h"
#include "lib/util/error.h"

namespace hv::config {

// Request route path templates (object "PluginPath").
struct PluginPath {
  std::string Processes;           // "processes"
  std::string VersionInfo;         // "versionInfo"
  std::string HostsInfo;           // "hostsInfo"
  std::string Shutdown;            // "shutdown"
  std::string FailoverInfo;        // "failoverInfo"
  std::string ReloadConfig;        // "reloadConfig"
  std::string Performance;         // "peformance" (sic: the file key lacks the first r)
  std::string Inventory;           // "inventory"
  std::string RelationsInfo;       // "relationsInfo"
  std::string PerformanceCounter;  // "performanceCounter"
  std::string Action;              // "action"
  bool operator==(const PluginPath&) const = default;
};

// Object "AgentPath".
struct AgentPath {
  std::string Data;  // "data": request path of every post to the agent
  bool operator==(const AgentPath&) const = default;
};

// Broker paths (object "brokerDataPath").
struct BrokerDataPath {
  std::string Hyperv;                        // "hyperv"
  std::string ErrorsPath;                    // "errorsPath"
  std::string PerformanceBrokerPath;         // "performanceBrokerPath"
  std::string InventoryBrokerPath;           // "inventoryBrokerPath"
  std::string RelationsBrokerPath;           // "relationsBrokerPath"
  std::string PerformanceCounterBrokerPath;  // "performanceCounterBrokerPath"
  std::string Action;                        // "action"
  bool operator==(const BrokerDataPath&) const = default;
};

// The largest configuration file that is read.
inline constexpr std::size_t kMaxConfigFileBytes = 4 << 20;

struct Config {
  config::PluginPath PluginPath;                                       // "PluginPath"
  config::AgentPath AgentPath;                                       // "AgentPath"
  config::BrokerDataPath BrokerDataPath;                              // "brokerDataPath"
  std::map<std::string, util::DurationString> BroadcastInterval;  // "broadcastInterval", keys lower case
  std::string LogLevel;                                          // "logLevel"
  std::string LogFile;                                           // "logFilePath"
  std::int32_t LogMaxFileSize = 0;                               // "maxLogFileSizeInMB"
  std::int32_t LogKeepOldFiles = 0;                              // "oldLogFileToKeep"
  std::string Repository;                                        // "repository"
  std::string ServiceName;                                       // "serviceName"
  std::string ServiceVersion;                                    // "serviceVersion"
  std::string InputPipe;                                         // "inputPipe"
  std::string OutputPipe;                                        // "outputPipe"
  std::string LogPipe;                                           // "logPipe"
  std::int32_t ConnectionTimeout = 0;                            // "connectionTimeout", seconds
  std::int32_t Retries = 0;                                      // "retries"
  std::string Namespace;                                         // "namespace"
  bool EnableSecDescOnNamedPipe = false;                         // "enableSecDescOnNamedPipe"
  // "collectionMode": how the inventory and relations reports read WMI: "bulk" (each class
  // once per report; also when empty or unknown) or "perVM" (the queries machine by machine).
  // Left out of the text form below (DescribeRecord), which stays as it was.
  std::string CollectionMode;

  // Fills the record from the file at `path` (empty path: nothing is read), applying the
  // environment overrides, then validates it.
  Error LoadConfig(const std::string& path);
  // Loads the file into the process-wide key store; an empty path does nothing. A file that
  // cannot be opened or parsed, that is not a regular file or that holds more than
  // kMaxConfigFileBytes leaves the store as it was ("read <path>: not a regular file",
  // "read <path>: file larger than 4194304 bytes").
  Error readConfig(const std::string& path);
  // "missing config parameter: PluginPath" / "... AgentPath".
  Error validate() const;

  bool operator==(const Config&) const = default;
};

// The text forms only (the file is decoded through the key store, and the configuration is
// never written as JSON): %v / %+v:
// {PluginPath:{Processes:... } AgentPath:{Data:...} ... BroadcastInterval:map[k:v] ...}
constexpr auto DescribeRecord(json::RecordTag<PluginPath>) {
  using json::Field;
  return std::tuple{
      Field<&PluginPath::Processes>{"Processes"},
      Field<&PluginPath::VersionInfo>{"VersionInfo"},
      Field<&PluginPath::HostsInfo>{"HostsInfo"},
      Field<&PluginPath::Shutdown>{"Shutdown"},
      Field<&PluginPath::FailoverInfo>{"FailoverInfo"},
      Field<&PluginPath::ReloadConfig>{"ReloadConfig"},
      Field<&PluginPath::Performance>{"Performance"},
      Field<&PluginPath::Inventory>{"Inventory"},
      Field<&PluginPath::RelationsInfo>{"RelationsInfo"},
      Field<&PluginPath::PerformanceCounter>{"PerformanceCounter"},
      Field<&PluginPath::Action>{"Action"},
  };
}
constexpr auto DescribeRecord(json::RecordTag<AgentPath>) {
  using json::Field;
  return std::tuple{
      Field<&AgentPath::Data>{"Data"},
  };
}
constexpr auto DescribeRecord(json::RecordTag<BrokerDataPath>) {
  using json::Field;
  return std::tuple{
      Field<&BrokerDataPath::Hyperv>{"Hyperv"},
      Field<&BrokerDataPath::ErrorsPath>{"ErrorsPath"},
      Field<&BrokerDataPath::PerformanceBrokerPath>{"PerformanceBrokerPath"},
      Field<&BrokerDataPath::InventoryBrokerPath>{"InventoryBrokerPath"},
      Field<&BrokerDataPath::RelationsBrokerPath>{"RelationsBrokerPath"},
      Field<&BrokerDataPath::PerformanceCounterBrokerPath>{"PerformanceCounterBrokerPath"},
      Field<&BrokerDataPath::Action>{"Action"},
  };
}
constexpr auto DescribeRecord(json::RecordTag<Config>) {
  using json::Field;
  return std::tuple{
      Field<&Config::PluginPath>{"PluginPath"},
      Field<&Config::AgentPath>{"AgentPath"},
      Field<&Config::BrokerDataPath>{"BrokerDataPath"},
      Field<&Config::BroadcastInterval>{"BroadcastInterval"},
      Field<&Config::LogLevel>{"LogLevel"},
      Field<&Config::LogFile>{"LogFile"},
      Field<&Config::LogMaxFileSize>{"LogMaxFileSize"},
      Field<&Config::LogKeepOldFiles>{"LogKeepOldFiles"},
      Field<&Config::Repository>{"Repository"},
      Field<&Config::ServiceName>{"ServiceName"},
      Field<&Config::ServiceVersion>{"ServiceVersion"},
      Field<&Config::InputPipe>{"InputPipe"},
      Field<&Config::OutputPipe>{"OutputPipe"},
      Field<&Config::LogPipe>{"LogPipe"},
      Field<&Config::ConnectionTimeout>{"ConnectionTimeout"},
      Field<&Config::Retries>{"Retries"},
      Field<&Config::Namespace>{"Namespace"},
      Field<&Config::EnableSecDescOnNamedPipe>{"EnableSecDescOnNamedPipe"},
  };
}

// How the inventory and relations reports read WMI: kBulk reads each class once per report;
// kPerVM runs the per-machine queries one by one.
enum class CollectionMode { kBulk, kPerVM };

// The configuration's "collectionMode" text: "perVM" (any case) selects kPerVM; anything
// else, the empty text included, kBulk.
CollectionMode CollectionModeOf(std::string_view text);

// The configuration path from argument 1, kept by start-up for reloads. Thread-safe.
void SetStoredConfigPath(const std::string& path);
std::string StoredConfigPath();

// Reload: a new Config from the stored configuration path (environment overrides and
// validation as LoadConfig), or the error. Replaceable (tests, reload handler wiring).
using LoadStoredConfigFunc = std::function<Result<Config>()>;
extern LoadStoredConfigFunc LoadStoredConfig;
// The default value of LoadStoredConfig.
Result<Config> LoadStoredConfigFromFile();

}  // namespace hv::config
