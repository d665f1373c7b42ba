// The simulated Hyper-V host: everything a simulated platform layer answers from (WMI
// classes and instances, PDH objects, iSCSI mappings, the file tree, the host name), read
// from a JSON fixture.
//
//   {
//     "hostName": "HV01",
//     "wmi": { "root\\virtualization\\v2": { "Msvm_ComputerSystem": {
//                 "properties": ["Name", "Caption", ...],          // the class schema
//                 "instances": [ { "Name": "...", "Caption": "Virtual Machine" } ],
//                 "failOn": { "Name": ["5C1E%"] },  // optional, see WmiClass
//                 "delayMs": 0,        // optional: every query of the class takes this long more
//                 "hang": false,       // optional: every query of the class never returns
//                 "fail": "text" } } },// optional: every query of the class fails with this text
//     "pdh": { "<object>": { "instances": ["_Total", "0"],            // [] = no instances
//                            "counters": { "<counter>": { "<instance>": 12.5 } },  // "" = no instance
//                            "failedCounters": { "<counter>": 3221228473 },         // optional
//                            "collectStatus": 3221228473,   // optional: collecting fails
//                            "steps": { "<counter>": 0.5 } } },  // optional: every 2nd read adds it
//     "pdhDisplayNames": { "<English object or counter name>": "<display name>" },  // optional
//     "iscsi": { "targets": [ { "targetName": "iqn...", "session": [1, 2],
//                               "devices": ["\\\\?\\scsi#disk&...#<id>#{...}"] } ],
//                "error": 0 },                                          // optional
//     "files": { "C:\\VMs\\a.vhdx": 1073741824, "C:\\Empty\\": null },  // trailing \ = folder
//     "queryLatencyMs": 0
//   }
//
// Namespaces and class names match without regard to case; "\" and "/" separate namespace
// parts alike; the empty namespace is root\cimv2. Every instance holds every property of
// its class schema (null where the fixture leaves it out). Values are null, booleans,
// numbers, strings (64-bit integers and CIM date-times are strings, as WMI sends them) or
// arrays of strings; each property has a CIM type, and the values are kept in the form WMI
// hands that type over (sim/cim_type.h). // comments are allowed in fixture files.
//
// "pdh" names objects and counters in English. "pdhDisplayNames" makes the host one whose
// display language is not English (a German or Japanese Windows): it gives the display name
// of each object or counter it lists, and the others keep their English names. Every key must
// name an object or counter of "pdh" (case-insensitive), every value must be a non-empty text,
// and no two objects, nor two counters of one object, may end up with the same display name.
// The host's name table (the registry's Counter table, which PdhLookupPerfIndexByNameW and
// PdhLookupPerfNameByIndexW read) gives each distinct English name an index: even numbers
// from 11000 on, in fixture order (each object, then its counters).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"
#include "sim/cim_type.h"
#include "sim/row_index.h"
#include "lib/wmi/client.h"

namespace hv::sim {

struct WmiClass {
  std::string name;                                // as the fixture writes it
  std::vector<std::string> properties;             // the schema, in fixture order
  std::shared_ptr<const wmi::Columns> columns;     // the same, shared by the rows of its queries
  // The CIM type of each schema property (see sim/cim_type.h), from the real schema or from
  // the property's values.
  std::vector<PropertyType> types;
  // One value per schema property, in the form WMI hands it over (ShapeValue).
  std::vector<std::vector<wmi::Value>> instances;
  // Optional "failOn": property -> LIKE patterns. A query of the class that selects a row
  // whose value of that property matches one of them fails (WBEM_E_FAILED), as a provider
  // does on a row it cannot read: a failure of one machine's query, which every query that
  // selects the row shares. (schema position, pattern)
  std::vector<std::pair<std::size_t, std::string>> fail_on;
  // How the class's provider misbehaves: a slower answer, no answer at all (the query
  // blocks until ReleaseHungQueries), or a failure (WBEM_E_FAILED with this text).
  std::chrono::milliseconds delay{0};
  bool hang = false;
  std::string fail;
  // Optional "filteredOrder": "reversed" makes a query of the class with a WHERE clause return
  // its rows in the reverse of the class's order ("stored", the default: in the class's
  // order, as an unfiltered query does). WMI does not promise that a filtered query keeps the
  // enumeration order; this shows what depends on it.
  bool reverse_filtered = false;

  // The schema position of a property (case-insensitive), or nullopt.
  std::optional<std::size_t> PropertyIndex(std::string_view property) const;

  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> position
  // Built lazily by the queries; replaced by a fresh one whenever `instances` change.
  std::shared_ptr<RowIndex> row_index_ = std::make_shared<RowIndex>();
};

struct WmiNamespace {
  std::string name;  // as the fixture writes it
  std::vector<WmiClass> classes;

  const WmiClass* FindClass(std::string_view class_name) const;  // case-insensitive

  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> position
};

struct PdhCounter {
  std::string name;          // English
  std::string display_name;  // in the host's display language (the English name when untranslated)
  // One value per instance, in the order of the object's instance list ("" is the single
  // value of an object without instances).
  std::vector<std::pair<std::string, double>> values;
  // Non-zero: reading the formatted values of this counter fails with this PDH status.
  std::uint32_t read_status = 0;
  // Added to every value at every second read of the counter (values that change between
  // samplings, within bounds); 0 keeps the fixture's values.
  double step = 0;
};

struct PdhObject {
  std::string name;          // English
  std::string display_name;  // in the host's display language (the English name when untranslated)
  std::vector<std::string> instances;  // empty: the object has no instances
  std::vector<PdhCounter> counters;    // in fixture order
  // Non-zero: collecting a query that holds a counter of this object fails with this status.
  std::uint32_t collect_status = 0;

  const PdhCounter* FindCounter(std::string_view counter) const;  // English name, case-insensitive
  const PdhCounter* FindCounterByDisplayName(std::string_view counter) const;  // case-insensitive
};

// One entry of the host's name table: an English object or counter name, its index and its
// display name.
struct PdhName {
  std::string english;
  std::string display;
  std::uint32_t index = 0;
};

struct IscsiTarget {
  std::string target_name;
  std::uint64_t adapter_unique = 0;    // the session identifier's two halves
  std::uint64_t adapter_specific = 0;
  std::vector<std::string> devices;    // device interface paths
};

struct FileEntry {
  std::string path;  // as the fixture writes it (a Windows path)
  std::uint64_t size = 0;
};

class Host {
 public:
  // Reads a fixture. Errors name the file (when given) and the place in the document.
  static Result<std::shared_ptr<const Host>> Parse(std::string_view json_text, std::string_view origin = "");
  static Result<std::shared_ptr<const Host>> FromJson(const nlohmann::ordered_json& document,
                                                      std::string_view origin = "");
  static Result<std::shared_ptr<const Host>> LoadFile(const std::string& path);
  // The same without the fixture's "wmi" namespaces, which are skipped while reading and
  // never built: for what serves only the rest (a simulated system DLL in the program's
  // process, which should not hold the host's WMI data as the real DLL does not).
  static Result<std::shared_ptr<const Host>> LoadFileWithoutWmi(const std::string& path);

  const std::string& host_name() const { return host_name_; }
  std::chrono::milliseconds query_latency() const { return query_latency_; }

  // WMI.
  const std::vector<WmiNamespace>& namespaces() const { return namespaces_; }
  const WmiNamespace* FindNamespace(std::string_view wmi_namespace) const;

  // PDH. Object names match without regard to case.
  const std::vector<PdhObject>& pdh_objects() const { return pdh_objects_; }
  const PdhObject* FindPdhObject(std::string_view object) const;  // by English name
  const PdhObject* FindPdhObjectByDisplayName(std::string_view object) const;
  // The name table, in index order; one entry per distinct English name (case-insensitive).
  const std::vector<PdhName>& pdh_names() const { return pdh_names_; }
  const PdhName* FindPdhName(std::string_view english) const;  // case-insensitive
  const PdhName* FindPdhNameByIndex(std::uint32_t index) const;

  // iSCSI discovery. A non-zero status makes every discovery call fail with it.
  const std::vector<IscsiTarget>& iscsi_targets() const { return iscsi_targets_; }
  std::uint32_t iscsi_error() const { return iscsi_error_; }

  // Files, Windows paths: "\" and "/" alike, without regard to case.
  const std::vector<FileEntry>& files() const { return files_; }
  // The size of a file; nullopt when no file has that path (folders included).
  std::optional<std::uint64_t> FileSize(std::string_view path) const;
  // True for a folder that holds a file (at any depth) or is named explicitly.
  bool FolderExists(std::string_view path) const;
  // Every file below a folder, at any depth, in fixture order.
  std::vector<FileEntry> FilesUnder(std::string_view folder) const;
  // The positions in files() of the same files, in the same order.
  std::vector<std::size_t> FilePositionsUnder(std::string_view folder) const;

  // A copy whose Msvm_ComputerSystem rows (every namespace) take the EnabledState given for
  // their Name.
  std::shared_ptr<const Host> WithEnabledStates(const std::map<std::string, std::int64_t>& states) const;

 private:
  Host() = default;

  std::string host_name_;
  std::chrono::milliseconds query_latency_{0};
  std::vector<WmiNamespace> namespaces_;
  std::unordered_map<std::string, std::size_t> namespace_index_;  // normalised -> position
  std::vector<PdhObject> pdh_objects_;
  std::vector<PdhName> pdh_names_;
  std::vector<IscsiTarget> iscsi_targets_;
  std::uint32_t iscsi_error_ = 0;
  // Normalised path -> position in files_, or kFolder for a folder named explicitly; sorted
  // by path, so that everything below a folder is one range.
  using PathList = std::vector<std::pair<std::string, std::size_t>>;
  static constexpr std::size_t kFolder = static_cast<std::size_t>(-1);
  std::pair<PathList::const_iterator, PathList::const_iterator> PathsBelow(const std::string& folder) const;

  std::vector<FileEntry> files_;
  std::unordered_map<std::string, std::size_t> file_index_;  // normalised path -> position in files_
  PathList paths_;

  friend class HostReader;
};

// "root/CIMV2" and "root\cimv2" -> "root\cimv2"; "" -> "root\cimv2".
std::string NormalizeNamespace(std::string_view wmi_namespace);
// A Windows path in the form used for matching: "\" separators, lower case, no trailing "\".
std::string NormalizePath(std::string_view path);

// The process's simulated host: the fixture named by HYPERV_SIM_HOST, else the built-in demo
// host. Loaded on first use and shared by every simulated seam; a load failure is kept and
// returned on every call.
Result<std::shared_ptr<const Host>> CurrentHost();
// The same host without its WMI namespaces (Host::LoadFileWithoutWmi; the built-in demo host
// whole), for the simulated system DLLs, which serve the program's iSCSI discovery and
// counters from inside its process. Loaded on first use; a load failure is kept.
Result<std::shared_ptr<const Host>> CurrentHostWithoutWmi();

}  // namespace hv::sim
