// Readable renderings of the plugin's records for agent-sim's "--format table".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hv::agentsim {

// Columns aligned under their headers, two blanks apart, with a dashed line under the
// headers. Rows shorter than the header row are padded with empty cells. With a max_width
// (0: none), the widest columns are narrowed until a line fits, each no narrower than its
// header or 8 characters, and a cell that no longer fits ends in "..."; headers are never cut.
std::string RenderTable(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                        std::size_t max_width);
// The same with the width set by SetTableWidth.
std::string RenderTable(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
// The width that the record renderings below fit their tables to (0, the default: none).
void SetTableWidth(std::size_t max_width);

// Codes that Hyper-V reports, named, with the code beside the name: "Running (2)",
// "Replicating (3)"; an unknown code as "state 77" ("-" for none).
std::string VmStateName(const std::string& code);
std::string ReplicationStateName(const std::string& code);

// The kinds of record the plugin sends, told apart by their keys.
enum class RecordKind {
  kUnknown,
  kInventory,
  kRelation,
  kVirtualization,
  kPerformanceCounters,
  kActionStatus,
  kVersion,
  kProcesses
};
RecordKind KindOf(const nlohmann::ordered_json& record);

// The inventory as one row per virtual machine: name, state, generation, vCPU, memory,
// disks, IP addresses, checkpoints, replication; the host's cluster and iSCSI targets above.
std::string RenderInventory(const nlohmann::ordered_json& inventory);
// The host and below it every guest with its VM identifier and agent endpoint identifier.
std::string RenderRelations(const nlohmann::ordered_json& relation);
// One table per performance object of the summary; "_Total" first where the object has it.
std::string RenderVirtualization(const nlohmann::ordered_json& summary);
// One table per object of the generic performance counters: counter, instance, value.
std::string RenderPerformanceCounters(const nlohmann::ordered_json& performance);
// A power-action answer on one line; request is the decoded request record when known.
std::string RenderActionStatus(const nlohmann::ordered_json& status, const std::optional<nlohmann::ordered_json>& request);

// The version answer as "key: value" lines; the process list as names, several to a line.
std::string RenderVersion(const nlohmann::ordered_json& version);
std::string RenderProcesses(const nlohmann::ordered_json& processes);

// The body as a table when it is a record of a kind above, else nothing.
std::optional<std::string> RenderRecord(const std::string& body, const std::optional<nlohmann::ordered_json>& request);

// Byte counts as "4 GiB", "1.5 MiB", "512 B".
std::string HumanBytes(double bytes);

}  // namespace hv::agentsim
