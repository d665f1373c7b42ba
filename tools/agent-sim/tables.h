// Readable renderings of the plugin's records for agent-sim's "--format table".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hv::agentsim {

// Columns aligned under their headers, two blanks apart, with a dashed line under the
// headers. Rows shorter than the header row are padded with empty cells.
std::string RenderTable(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

// The kinds of record the plugin sends, told apart by their keys.
enum class RecordKind { kUnknown, kInventory, kRelation, kVirtualization, kPerformanceCounters, kActionStatus };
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

// The body as a table when it is a record of a kind above, else nothing.
std::optional<std::string> RenderRecord(const std::string& body, const std::optional<nlohmann::ordered_json>& request);

// Byte counts as "4 GiB", "1.5 MiB", "512 B".
std::string HumanBytes(double bytes);

}  // namespace hv::agentsim
