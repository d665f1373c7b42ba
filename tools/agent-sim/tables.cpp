/*
 * Turns the plugin's JSON records into plain text tables. RenderRecord parses a body, lets KindOf
 * tell the kind of record from its keys and passes it to the matching Render function, which
 * gathers rows of strings for RenderTable to lay out. A missing or null field does not stop the
 * rendering: Text and Member give empty text or a null value for it, and OrDash shows empty text
 * as "-". The one piece of state that changes is the table width, set through SetTableWidth and
 * read at each call of the shorter RenderTable.
 */
#include "tools/agent-sim/tables.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace hv::agentsim {
namespace {

using json = nlohmann::ordered_json;

// A string comes back without its quotes and other values as their JSON text. So the number 2 and
// the string "2" both give "2", and the code tables below can be keyed by strings whichever way a
// record writes its codes.
std::string Text(const json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Returns a reference into v, or to a shared null, so v must outlive the result. Because null is
// no object, calls can be nested without checks: Member(Member(host, "storage"), "iSCSIs") is null
// if either step is missing. A loop over that null runs zero times and its size() is 0, which the
// callers rely on.
const json& Member(const json& v, const char* key) {
  static const json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

// 15 significant digits hide the rounding of doubles: 0.1 prints as 0.1 rather than
// 0.10000000000000001, and 3.0 prints as 3.
std::string Number(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// Empty parts are skipped together with their separator: "a", "" and "b" joined with ", " give "a,
// b". Callers can therefore add optional parts without testing them.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::string OrDash(std::string text) { return text.empty() ? "-" : text; }

// 0 means tables are not narrowed.
std::atomic<std::size_t> g_table_width{0};

// code -> "name (code)", or "<what> code" when the table does not know it.
std::string Named(const std::map<std::string, const char*>& table, const std::string& code, const char* what) {
  // An empty code gives empty text instead of a bare "mode " or "health ", so that Join drops it.
  if (code.empty()) return {};
  auto it = table.find(code);
  return it == table.end() ? std::string(what) + " " + code : std::string(it->second) + " (" + code + ")";
}

std::string ReplicationText(const json& replication) {
  static const std::map<std::string, const char*> modes = {
      {"0", "none"}, {"1", "primary"}, {"2", "recovery"}, {"3", "replica"}, {"4", "extended replica"}};
  static const std::map<std::string, const char*> health = {
      {"0", "not applicable"}, {"1", "normal"}, {"2", "warning"}, {"3", "critical"}};
  // Mode and health vanish when they are missing, while the state is always shown, as "-" at
  // least. Mode 1, state 3, health 1 and a server H2 give "primary (1), Replicating (3), normal
  // (1), to H2".
  std::vector<std::string> parts = {Named(modes, Text(replication, "mode"), "mode"),
                                    OrDash(ReplicationStateName(Text(replication, "state"))),
                                    Named(health, Text(replication, "health"), "health")};
  const std::string partner = Text(replication, "replicaServer");
  if (!partner.empty()) parts.push_back("to " + partner);
  return Join(parts, ", ");
}

// A value of the performance summary in its unit, from the metric's name: bytes ("...Bytes"),
// bytes a second ("...BytesPerSec"), a rate ("...PerSec"), a share ("Percent..."), a latency
// in seconds shown in milliseconds ("...Latency"); other values as they are.
std::string MetricValue(const std::string& key, double v) {
  // The length is compared first because the subtraction is unsigned and would wrap round for a
  // key shorter than the tail.
  const auto ends = [&key](std::string_view tail) {
    return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
  };
  char buffer[64];
  // Must come before the "PerSec" test further down, which such a key would also match; the value
  // would then be printed as a plain number without a unit of size.
  if (ends("BytesPerSec")) return HumanBytes(v) + "/s";
  if (ends("Bytes")) return HumanBytes(v);
  if (ends("Latency")) {
    // A latency of 0.0042 s prints as "4.2 ms".
    std::snprintf(buffer, sizeof buffer, "%.1f ms", v * 1000);
    return buffer;
  }
  if (key.rfind("Percent", 0) == 0) {
    std::snprintf(buffer, sizeof buffer, "%.1f %%", v);
    return buffer;
  }
  if (ends("PerSec")) return Number(v) + "/s";
  return Number(v);
}

std::string ListOfTexts(const json& list) {
  std::vector<std::string> parts;
  if (list.is_array()) {
    for (const auto& v : list) parts.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  }
  return Join(parts, ",");
}

// Gives empty text, not "0 B", when the field is missing or not a number, so that RenderInventory
// can tell the two apart and fall back to another field.
std::string Bytes(const json& v, const char* key) {
  const json& n = Member(v, key);
  return n.is_number() ? HumanBytes(n.get<double>()) : std::string();
}

// Writes what stands above the table of guests. The cluster line appears only if the host has a
// cluster object, and the tables of volumes and iSCSI targets only if they have rows, so a plain
// host gets just the first line.
std::string InventoryHead(const json& inventory) {
  std::ostringstream out;
  const json& host = Member(inventory, "host");
  out << "Inventory (" << OrDash(Text(inventory, "hostType")) << "): " << Member(inventory, "guests").size()
      << " virtual machine(s)\n";
  const json& cluster = Member(host, "cluster");
  if (cluster.is_object()) {
    out << "Cluster " << OrDash(Text(cluster, "name")) << ", quorum " << OrDash(Text(cluster, "quorumPolicy")) << ", "
        << Member(cluster, "nodes").size() << " node(s), " << Member(cluster, "states").size() << " resource(s)\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& csv : Member(cluster, "csvs")) {
      rows.push_back({Text(csv, "name"), Bytes(csv, "capacityInBytes"), Bytes(csv, "freeSpaceInBytes")});
    }
    if (!rows.empty()) out << RenderTable({"CSV", "CAPACITY", "FREE"}, rows);
  }
  std::vector<std::vector<std::string>> targets;
  for (const auto& target : Member(Member(host, "storage"), "iSCSIs")) {
    std::vector<std::string> disks;
    for (const auto& lun : Member(target, "luns")) disks.push_back(Text(lun, "diskName"));
    targets.push_back({Text(target, "targetName"), OrDash(Text(target, "status")), OrDash(Join(disks, ","))});
  }
  if (!targets.empty()) out << RenderTable({"ISCSI TARGET", "STATUS", "DISKS"}, targets);
  return out.str();
}

}  // namespace

std::string HumanBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  while (std::fabs(bytes) >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  char buffer[64];
  // Whole numbers are printed without a decimal, and plain bytes never get one.
  if (unit == 0 || bytes == std::floor(bytes)) {
    std::snprintf(buffer, sizeof buffer, "%.0f %s", bytes, units[unit]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", bytes, units[unit]);
  }
  return buffer;
}

// Hyper-V's EnabledState codes (root\virtualization\v2 and the legacy namespace).
std::string VmStateName(const std::string& code) {
  // Several codes share a name, such as 9 and 32768 for "Paused". Named adds the code in brackets,
  // so the output still tells them apart.
  static const std::map<std::string, const char*> names = {
      {"2", "Running"},        {"3", "Off"},           {"6", "Saved"},         {"9", "Paused"},
      {"10", "Starting"},      {"32768", "Paused"},    {"32769", "Saved"},     {"32770", "Starting"},
      {"32771", "Checkpointing"}, {"32773", "Saving"}, {"32774", "Stopping"}, {"32776", "Pausing"},
      {"32777", "Resuming"}};
  if (code.empty()) return "-";
  return Named(names, code, "state");
}

// Msvm_ReplicationRelationship / Msvm_ComputerSystem ReplicationState.
std::string ReplicationStateName(const std::string& code) {
  static const std::map<std::string, const char*> names = {
      {"0", "Disabled"},
      {"1", "Ready for replication"},
      {"2", "Waiting to complete initial replication"},
      {"3", "Replicating"},
      {"4", "Synced replication complete"},
      {"5", "Recovered"},
      {"6", "Committed"},
      {"7", "Suspended"},
      {"8", "Critical"},
      {"9", "Waiting to start resynchronization"},
      {"10", "Resynchronizing"},
      {"11", "Resynchronization suspended"},
      {"12", "Failover in progress"},
      {"13", "Failback in progress"},
      {"14", "Failback complete"}};
  // An empty code is handled here because Named would return empty text for it, and callers expect
  // something to show.
  if (code.empty()) return "-";
  return Named(names, code, "state");
}

// Affects later calls of the RenderTable without a width argument; 0 lifts the limit.
void SetTableWidth(std::size_t max_width) { g_table_width = max_width; }

std::string RenderTable(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  return RenderTable(headers, rows, g_table_width.load());
}

// The headers fix the number of columns: surplus cells of a row are ignored and missing ones are
// left blank. Each column starts as wide as its longest cell or header and is then narrowed if
// max_width is set and the line would be longer.
std::string RenderTable(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                        std::size_t max_width) {
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = headers[c].size();
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  if (max_width > 0 && !widths.empty()) {
    // No column is narrowed below this or below its header, which also leaves room for the "..."
    // of a shortened cell.
    constexpr std::size_t kNarrowest = 8;
    // Two blanks stand between neighbouring columns. The test for empty widths above keeps the
    // unsigned subtraction from wrapping round.
    std::size_t total = 2 * (widths.size() - 1);
    for (std::size_t w : widths) total += w;
    // Takes one character at a time from the column that is widest at that moment, so long columns
    // shrink to the level of the next before that one gives up anything. Widths 30 and 20 with a
    // limit of 40 start at a total of 52: the first falls to 20, then each gives one more, ending
    // at 19 and 19.
    while (total > max_width) {
      // The widest column that may still give up characters.
      std::size_t widest = widths.size();
      for (std::size_t c = 0; c < widths.size(); ++c) {
        const std::size_t floor = std::max(headers[c].size(), kNarrowest);
        // The size of widths serves as "none found yet". The strict comparison lets the leftmost
        // of equally wide columns shrink first.
        if (widths[c] > floor && (widest == widths.size() || widths[c] > widths[widest])) widest = c;
      }
      if (widest == widths.size()) break;  // nothing narrows further: the line stays longer
      --widths[widest];
      --total;
    }
  }
  std::ostringstream out;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      std::string cell = c < cells.size() ? cells[c] : std::string();
      // A cell can be too long only in a column that was narrowed, and such a column is at least
      // kNarrowest wide, so the subtraction cannot go below zero. At width 8, "abcdefghij" becomes
      // "abcde...".
      if (cell.size() > widths[c]) cell = cell.substr(0, widths[c] - 3) + "...";
      text += cell;
      // The last column is not padded. Blanks left at the end by empty cells are removed next, so
      // lines carry no trailing blanks.
      if (c + 1 < widths.size()) text += std::string(widths[c] - cell.size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  };
  line(headers);
  std::vector<std::string> rule;
  // Each dash cell is exactly as wide as its column, so line prints it without cutting it.
  for (std::size_t w : widths) rule.emplace_back(w, '-');
  line(rule);
  for (const auto& row : rows) line(row);
  return out.str();
}

// Goes by the keys alone, and the first test that matches wins, so the order matters when a record
// holds keys of several kinds: one with both "guests" and "object" is an inventory. An empty array
// counts as a process list, because all_of is true when there is nothing to check.
RecordKind KindOf(const json& record) {
  if (record.is_array() && std::all_of(record.begin(), record.end(), [](const json& p) {
        return p.is_object() && p.size() == 1 && p.contains("name");
      })) {
    return RecordKind::kProcesses;
  }
  if (!record.is_object()) return RecordKind::kUnknown;
  if (record.contains("serviceVersion") && record.contains("buildCommitSHA")) return RecordKind::kVersion;
  if (record.contains("hostType") || record.contains("guests")) return RecordKind::kInventory;
  if (record.contains("relationshipType")) return RecordKind::kRelation;
  if (record.contains("LogicalProcessor") && record.contains("ClusterCSVFileSystem")) return RecordKind::kVirtualization;
  if (record.contains("object")) return RecordKind::kPerformanceCounters;
  if (record.contains("ActionStatus")) return RecordKind::kActionStatus;
  return RecordKind::kUnknown;
}

std::string RenderInventory(const json& inventory) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& guest : Member(inventory, "guests")) {
    const json& memory = Member(guest, "memory");
    std::string memory_text = Bytes(memory, "allocatedBytes");
    // The startup size stands in when no allocated size is given.
    if (memory_text.empty()) memory_text = Bytes(memory, "startupBytes");
    // Matches the JSON value true as well as the string "true", since Text gives the same for
    // both.
    if (Text(memory, "memoryType") == "true") memory_text += " (dynamic)";

    double disk_bytes = 0;
    std::size_t disk_count = 0;
    for (const auto& disk : Member(guest, "disks")) {
      // A disk entry without a path as a string is neither counted nor added to the size.
      if (!Member(disk, "diskPath").is_string()) continue;
      ++disk_count;
      // A disk of unknown capacity still counts as a disk: one of 1 GiB and one without a number
      // show as "2 (1 GiB)".
      if (Member(disk, "capacityInBytes").is_number()) disk_bytes += Member(disk, "capacityInBytes").get<double>();
    }
    std::string disks = std::to_string(disk_count);
    if (disk_bytes > 0) disks += " (" + HumanBytes(disk_bytes) + ")";

    std::vector<std::string> ips;
    for (const auto& network : Member(guest, "networks")) {
      // Empty lists may be added as they are, because the Join below drops them.
      ips.push_back(ListOfTexts(Member(network, "ipv4")));
      ips.push_back(ListOfTexts(Member(network, "ipv6")));
    }
    std::vector<std::string> replications;
    for (const auto& r : Member(guest, "replications")) replications.push_back(ReplicationText(r));

    const std::string generation = Text(guest, "vmGeneration");
    // The nine cells must stay in the order of the nine headers in the return statement below, as
    // RenderTable matches them by position.
    rows.push_back({OrDash(Text(guest, "guestName")), VmStateName(Text(guest, "vmState")), OrDash(generation),
                    OrDash(Text(guest, "noOfvCPU")), OrDash(memory_text), disks, OrDash(Join(ips, ",")),
                    Text(guest, "snapshotsCount").empty() ? "0" : Text(guest, "snapshotsCount"),
                    OrDash(Join(replications, "; "))});
  }
  return InventoryHead(inventory) + RenderTable({"NAME", "STATE", "GEN", "vCPU", "MEMORY", "DISKS", "IPS",
                                                 "CHECKPOINTS", "REPLICATION"},
                                                rows);
}

std::string RenderRelations(const json& relation) {
  std::ostringstream out;
  out << "Host " << OrDash(Text(relation, "name")) << " (" << OrDash(Text(relation, "uniqueId")) << ")\n";
  std::vector<std::vector<std::string>> rows;
  // Without related guests the loop does nothing, and the host line and the table's headers are
  // still printed.
  for (const auto& guest : Member(relation, "relatedTo")) {
    rows.push_back({"-> " + OrDash(Text(guest, "name")), OrDash(Text(guest, "uniqueId")),
                    OrDash(Text(guest, "endpointId"))});
  }
  out << RenderTable({"GUEST", "VM ID", "ENDPOINT ID"}, rows);
  return out.str();
}

std::string RenderVirtualization(const json& summary) {
  // Fixes which objects are shown and in what order. Other members of the record are not printed.
  static const char* const objects[] = {"LogicalProcessor",      "RootVirtualProcessor",  "VirtualProcessor",
                                        "VirtualNetworkAdapter", "DynamicMemoryBalancer", "DynamicMemoryVM",
                                        "ClusterCSVFileSystem"};
  std::ostringstream out;
  for (const char* name : objects) {
    const json& member = Member(summary, name);
    if (!member.is_object()) {
      out << name << ": no data\n";
      continue;
    }
    // The metric names come from the first instance, or from the "_Total" metric.
    std::vector<std::string> headers = {"INSTANCE"};
    const json& metric = Member(member, "Metric");
    const json& instances = Member(member, "Instances");
    // The object's own "Metric" is taken first and the first instance only without it. If neither
    // exists, the sample is null and the table has just the INSTANCE column.
    const json& sample = metric.is_object() ? metric : (instances.is_array() && !instances.empty()
                                                           ? Member(instances[0], "Metric")
                                                           : metric);
    std::vector<std::string> keys;
    if (sample.is_object()) {
      for (auto it = sample.begin(); it != sample.end(); ++it) keys.push_back(it.key());
    }
    headers.insert(headers.end(), keys.begin(), keys.end());
    // Walks the sampled keys rather than the instance's own, so each row has one cell per header.
    // A metric this instance lacks shows "-", and one that the sample lacks gets no column.
    const auto row = [&](const std::string& label, const json& values) {
      std::vector<std::string> cells = {label};
      for (const auto& k : keys) {
        const json& v = Member(values, k.c_str());
        cells.push_back(v.is_number() ? MetricValue(k, v.get<double>()) : "-");
      }
      return cells;
    };
    std::vector<std::vector<std::string>> rows;
    if (metric.is_object()) rows.push_back(row("_Total", metric));
    if (instances.is_array()) {
      for (const auto& instance : instances) rows.push_back(row(Text(instance, "Name"), Member(instance, "Metric")));
    }
    out << name << '\n' << RenderTable(headers, rows);
  }
  return out.str();
}

std::string RenderPerformanceCounters(const json& performance) {
  const auto value_text = [](const json& value) -> std::string {
    const json& type = Member(value, "type");
    // Type 1 selects the integer field: {"type": 1, "valueInt64": 42} gives "42". Any other type,
    // or none, reads the float field and shows "-" if that holds no number.
    if (type.is_number_integer() && type.get<int>() == 1) return Text(value, "valueInt64");
    const json& f = Member(value, "valueFloat64");
    return f.is_number() ? Number(f.get<double>()) : "-";
  };
  std::ostringstream out;
  for (const auto& object : Member(performance, "object")) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& counter : Member(object, "counters")) {
      const json& instances = Member(counter, "instances");
      // A counter with instances gets one row for each of them; otherwise its own value fills a
      // single row with "-" as the instance.
      if (instances.is_array() && !instances.empty()) {
        for (const auto& instance : instances) {
          rows.push_back({Text(counter, "name"), OrDash(Text(instance, "name")), value_text(Member(instance, "value"))});
        }
      } else {
        rows.push_back({Text(counter, "name"), "-", value_text(Member(counter, "value"))});
      }
    }
    out << Text(object, "name") << '\n' << RenderTable({"COUNTER", "INSTANCE", "VALUE"}, rows);
  }
  return out.str();
}

std::string RenderActionStatus(const json& status, const std::optional<json>& request) {
  std::string line = "action";
  // With the request at hand the line also says what was asked, on which guest and host. Without
  // it the line starts directly with "action:".
  if (request) {
    line += " " + OrDash(Text(*request, "actionType")) + " " + OrDash(Text(*request, "guestName")) + " on " +
            OrDash(Text(*request, "name"));
  }
  line += ": " + OrDash(Text(status, "ActionStatus"));
  // Reason and creator are left out when they are empty, while a missing status shows as "-".
  const std::string reason = Text(status, "Reason");
  if (!reason.empty()) line += " - " + reason;
  const std::string by = Text(status, "CreatedBy");
  if (!by.empty()) line += " (created by " + by + ")";
  return line + "\n";
}

std::string RenderVersion(const json& version) {
  // A first pass finds the longest key, so that the values line up in the second. With the keys
  // "name" and "version" the width is 7, so four blanks follow "name:" and one follows "version:".
  std::size_t width = 0;
  for (auto it = version.begin(); it != version.end(); ++it) width = std::max(width, it.key().size());
  std::ostringstream out;
  for (auto it = version.begin(); it != version.end(); ++it) {
    out << it.key() << ':' << std::string(width - it.key().size() + 1, ' ')
        << OrDash(it->is_string() ? it->get<std::string>() : it->dump()) << '\n';
  }
  return out.str();
}

// Expects an array, which KindOf has checked by then. An empty one gives "0 process(es)" and a
// table with no rows.
std::string RenderProcesses(const json& processes) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& process : processes) rows.push_back({Text(process, "name")});
  return std::to_string(processes.size()) + " process(es)\n" + RenderTable({"NAME"}, rows);
}

// Returns no text for a body that is not JSON or whose kind is unknown, so the caller has to print
// such a body in another way. The request is used for action statuses alone.
std::optional<std::string> RenderRecord(const std::string& body, const std::optional<json>& request) {
  const json record = json::parse(body, nullptr, false);
  if (record.is_discarded()) return std::nullopt;
  // The switch has no default, so that a compiler can warn when a new RecordKind is not handled
  // here. kUnknown leaves it for the empty result below.
  switch (KindOf(record)) {
    case RecordKind::kInventory:
      return RenderInventory(record);
    case RecordKind::kRelation:
      return RenderRelations(record);
    case RecordKind::kVirtualization:
      return RenderVirtualization(record);
    case RecordKind::kPerformanceCounters:
      return RenderPerformanceCounters(record);
    case RecordKind::kActionStatus:
      return RenderActionStatus(record, request);
    case RecordKind::kVersion:
      return RenderVersion(record);
    case RecordKind::kProcesses:
      return RenderProcesses(record);
    case RecordKind::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace hv::agentsim
