/*
 * Turns a fixture document into a Host and answers lookups on it. Parse, LoadFile and
 * LoadFileWithoutWmi produce JSON and pass it to FromJson, where a HostReader checks it and fills
 * the Host, stopping at the first error. Namespaces, classes, properties and files are kept in
 * fixture order, with index maps beside them that hold positions under folded keys; a lookup folds
 * its argument with the function the reader used. The Host is handed out as const;
 * WithEnabledStates changes a copy, never the host it is called on.
 */
#include "sim/host.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "lib/util/format.h"
#include "sim/text.h"

namespace hv::sim {

using Json = nlohmann::ordered_json;

// The key under which namespaces are stored and found. "ROOT//CIMV2/" becomes "root\cimv2", and an
// empty name, or one of separators only, stands for "root\cimv2".
std::string NormalizeNamespace(std::string_view wmi_namespace) {
  std::string out;
  out.reserve(wmi_namespace.size());
  for (char c : wmi_namespace) {
    char d = c == '/' ? '\\' : FoldAscii(c);
    if (d == '\\' && (out.empty() || out.back() == '\\')) continue;  // no leading or doubled separator
    out.push_back(d);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  if (out.empty()) return "root\\cimv2";
  return out;
}

// The key for files and folders: "C:/VMs/" becomes "c:\vms". Doubled separators inside the path
// are kept, unlike in NormalizeNamespace, and a lone "\" stays, so only an empty path gives an
// empty key.
std::string NormalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) out.push_back(c == '/' ? '\\' : FoldAscii(c));
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

// The position holds for `properties`, `types` and each row of `instances` alike, which is why the
// reader works with positions after this one lookup.
std::optional<std::size_t> WmiClass::PropertyIndex(std::string_view property) const {
  auto it = index_.find(ToLowerAscii(property));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// The pointer goes into `classes` and is good for as long as the host that owns them.
const WmiClass* WmiNamespace::FindClass(std::string_view class_name) const {
  auto it = index_.find(ToLowerAscii(class_name));
  return it == index_.end() ? nullptr : &classes[it->second];
}

// A linear scan without regard to case; the reader rejects a second counter of the same name, so
// the first match is the only one.
const PdhCounter* PdhObject::FindCounter(std::string_view counter) const {
  for (const auto& c : counters) {
    if (EqualFoldAscii(c.name, counter)) return &c;
  }
  return nullptr;
}

const PdhCounter* PdhObject::FindCounterByDisplayName(std::string_view counter) const {
  for (const auto& c : counters) {
    if (EqualFoldAscii(c.display_name, counter)) return &c;
  }
  return nullptr;
}

const WmiNamespace* Host::FindNamespace(std::string_view wmi_namespace) const {
  auto it = namespace_index_.find(NormalizeNamespace(wmi_namespace));
  return it == namespace_index_.end() ? nullptr : &namespaces_[it->second];
}

const PdhObject* Host::FindPdhObject(std::string_view object) const {
  for (const auto& o : pdh_objects_) {
    if (EqualFoldAscii(o.name, object)) return &o;
  }
  return nullptr;
}

const PdhObject* Host::FindPdhObjectByDisplayName(std::string_view object) const {
  for (const auto& o : pdh_objects_) {
    if (EqualFoldAscii(o.display_name, object)) return &o;
  }
  return nullptr;
}

const PdhName* Host::FindPdhName(std::string_view english) const {
  for (const auto& n : pdh_names_) {
    if (EqualFoldAscii(n.english, english)) return &n;
  }
  return nullptr;
}

const PdhName* Host::FindPdhNameByIndex(std::uint32_t index) const {
  for (const auto& n : pdh_names_) {
    if (n.index == index) return &n;
  }
  return nullptr;
}

// Folders are not in `file_index_`, so they give nullopt, whereas an empty file gives 0.
std::optional<std::uint64_t> Host::FileSize(std::string_view path) const {
  auto it = file_index_.find(NormalizePath(path));
  if (it == file_index_.end()) return std::nullopt;
  return files_[it->second].size;
}

// The range of entries whose key starts with `folder` and a separator. It needs `paths_` sorted,
// since a binary search finds the start and equal prefixes then stand side by side. The added
// separator keeps "c:\vms2" out of "c:\vms". `folder` must already be normalized.
std::pair<Host::PathList::const_iterator, Host::PathList::const_iterator> Host::PathsBelow(
    const std::string& folder) const {
  const std::string prefix = folder + '\\';
  auto first = std::lower_bound(paths_.begin(), paths_.end(), prefix,
                                [](const auto& entry, const std::string& key) { return entry.first < key; });
  auto last = first;
  while (last != paths_.end() && last->first.starts_with(prefix)) ++last;
  return {first, last};
}

// A folder exists when the fixture lists it with a trailing separator or when some path lies below
// it, so "C:\VMs\a.vhdx" alone makes "C:\VMs" exist.
bool Host::FolderExists(std::string_view path) const {
  const std::string folder = NormalizePath(path);
  auto exact = std::lower_bound(paths_.begin(), paths_.end(), folder,
                                [](const auto& entry, const std::string& key) { return entry.first < key; });
  // Several entries can share a key, such as a file and a folder of the same name, so the scan
  // goes through the equal ones until it meets a folder.
  for (; exact != paths_.end() && exact->first == folder; ++exact) {
    if (exact->second == kFolder) return true;
  }
  auto [first, last] = PathsBelow(folder);
  for (auto it = first; it != last; ++it) {
    // With an empty folder the prefix is "\", which a root entry "\" matches too; the length test
    // keeps that entry from counting as something below.
    if (it->first.size() > folder.size() + 1) return true;
  }
  return false;
}

// Files at any depth below the folder, as positions in `files_`. PathsBelow yields them by key, so
// the final sort brings back the order of the fixture.
std::vector<std::size_t> Host::FilePositionsUnder(std::string_view folder) const {
  const std::string key = NormalizePath(folder);
  std::vector<std::size_t> positions;
  auto [first, last] = PathsBelow(key);
  for (auto it = first; it != last; ++it) {
    if (it->second != kFolder && it->first.size() > key.size() + 1) positions.push_back(it->second);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

std::vector<FileEntry> Host::FilesUnder(std::string_view folder) const {
  std::vector<FileEntry> out;
  for (std::size_t i : FilePositionsUnder(folder)) out.push_back(files_[i]);
  return out;
}

// Reads one fixture document into a Host; every error names where in the document it lies.
namespace {

// The value in the form WMI hands a property of this type over; a value the type cannot hold
// takes the type of its own JSON value.
wmi::Value Shaped(const wmi::Value& value, PropertyType type) {
  if (auto shaped = ShapeValue(value, type)) return std::move(*shaped);
  if (auto own = ShapeValue(value, TypeOfJsonValue(value))) return std::move(*own);
  return value;
}

}  // namespace

// Reads one document, checking as it goes; the Host is given out only if no step fails. Duplicate
// tests fold names the same way as the lookups do, so a second entry that a lookup could not tell
// from the first is refused, folders excepted. Several steps look up what earlier ones stored,
// which fixes their order.
class HostReader {
 public:
  explicit HostReader(std::string_view origin) : origin_(origin) {}

  Result<std::shared_ptr<const Host>> Read(const Json& doc) {
    std::shared_ptr<Host> host(new Host());
    if (!doc.is_object()) return Fail("", "the document must be a JSON object");
    const Json* display_names = nullptr;  // read once every object is known
    for (const auto& [key, value] : doc.items()) {
      Error err;
      if (key == "hostName") {
        if (!value.is_string()) return Fail("hostName", "must be a string");
        host->host_name_ = value.get<std::string>();
      } else if (key == "queryLatencyMs") {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
          return Fail("queryLatencyMs", "must be a whole number of milliseconds, 0 or more");
        }
        host->query_latency_ = std::chrono::milliseconds(value.get<std::int64_t>());
      } else if (key == "wmi") {
        err = ReadWmi(value, *host);
      } else if (key == "pdh") {
        err = ReadPdh(value, *host);
      } else if (key == "pdhDisplayNames") {
        // Only a pointer into `doc`, which outlives this call. The key may stand before "pdh", so
        // its names cannot be checked yet.
        display_names = &value;
      } else if (key == "iscsi") {
        err = ReadIscsi(value, *host);
      } else if (key == "files") {
        err = ReadFiles(value, *host);
      } else if (!key.empty() && key[0] == '$') {
        // "$comment" and the like: notes for the reader of the fixture.
      } else {
        return Fail(key, "unknown key");
      }
      // For keys handled in place `err` is still the default Error, which means success.
      HV_RETURN_IF_ERROR(err);
    }
    // Runs without "pdhDisplayNames" too, because it also sets the default display names and
    // builds the name table.
    HV_RETURN_IF_ERROR(ReadPdhDisplayNames(display_names, *host));
    return std::shared_ptr<const Host>(std::move(host));
  }

 private:
  // Builds texts such as `invalid simulated host a.json at files["C:\x"]: the file is given
  // twice`; an empty origin or place is left out.
  Error Fail(std::string_view where, std::string_view what) const {
    std::string text = "invalid simulated host";
    if (!origin_.empty()) text += Sprintf(" %s", origin_);
    if (!where.empty()) text += Sprintf(" at %s", where);
    text += Sprintf(": %s", what);
    return Error(text);
  }

  static std::string Quote(std::string_view s) { return Sprintf("\"%s\"", s); }

  Error ReadWmi(const Json& wmi, Host& host) {
    if (!wmi.is_object()) return Fail("wmi", "must be an object of namespaces");
    for (const auto& [ns_name, classes] : wmi.items()) {
      const std::string where = Sprintf("wmi[%s]", Quote(ns_name));
      const std::string key = NormalizeNamespace(ns_name);
      // Compared by normalized key, so "root/cimv2" and "ROOT\CIMV2" are the same namespace.
      if (host.namespace_index_.count(key)) return Fail(where, "the namespace is given twice");
      if (!classes.is_object()) return Fail(where, "must be an object of classes");
      WmiNamespace ns;
      ns.name = ns_name;
      for (const auto& [class_name, body] : classes.items()) {
        WmiClass cls;
        cls.name = class_name;
        HV_RETURN_IF_ERROR(ReadClass(where + Sprintf("[%s]", Quote(class_name)), body, cls));
        const std::string ckey = ToLowerAscii(class_name);
        if (class_name.empty()) return Fail(where, "a class name is empty");
        if (ns.index_.count(ckey)) return Fail(where + Sprintf("[%s]", Quote(class_name)), "the class is given twice");
        // The position is taken before push_back, when size() is still the index the class is
        // about to get. The reader fills its other index maps in the same way.
        ns.index_.emplace(ckey, ns.classes.size());
        ns.classes.push_back(std::move(cls));
      }
      host.namespace_index_.emplace(key, host.namespaces_.size());
      host.namespaces_.push_back(std::move(ns));
    }
    return {};
  }

  // Goes through the body in several passes: first the plain options, then "properties", then the
  // parts that name properties, and last the rows. "properties" has to come before those parts and
  // the rows, since PropertyIndex resolves the names in "failOn", "cimTypes" and "instances".
  Error ReadClass(const std::string& where, const Json& body, WmiClass& cls) {
    if (!body.is_object()) return Fail(where, "must be an object with \"properties\" and \"instances\"");
    for (const auto& [k, v] : body.items()) {
      // These four are read further down; letting them pass here leaves the last branch to report
      // a mistyped key.
      if (k == "properties" || k == "instances" || k == "failOn" || k == "cimTypes") continue;
      if (k == "delayMs") {
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0) {
          return Fail(where + ".delayMs", "must be a whole number of milliseconds, 0 or more");
        }
        cls.delay = std::chrono::milliseconds(v.get<std::int64_t>());
      } else if (k == "hang") {
        if (!v.is_boolean()) return Fail(where + ".hang", "must be true or false");
        cls.hang = v.get<bool>();
      } else if (k == "fail") {
        if (!v.is_string() || v.get<std::string>().empty()) return Fail(where + ".fail", "must be a non-empty text");
        cls.fail = v.get<std::string>();
      } else if (k == "filteredOrder") {
        if (v == "stored") {
          cls.reverse_filtered = false;
        } else if (v == "reversed") {
          cls.reverse_filtered = true;
        } else {
          return Fail(where + ".filteredOrder", "must be \"stored\" or \"reversed\"");
        }
      } else {
        return Fail(where + "." + k, "unknown key");
      }
    }
    auto props = body.find("properties");
    if (props == body.end() || !props->is_array()) return Fail(where + ".properties", "must be an array of names");
    for (std::size_t i = 0; i < props->size(); ++i) {
      const Json& p = (*props)[i];
      const std::string pwhere = Sprintf("%s.properties[%d]", where, i);
      if (!p.is_string() || p.get<std::string>().empty()) return Fail(pwhere, "must be a non-empty string");
      const std::string name = p.get<std::string>();
      // emplace reports false when the name is already there, in whatever case it was written.
      if (!cls.index_.emplace(ToLowerAscii(name), cls.properties.size()).second) {
        return Fail(pwhere, Sprintf("property %s is given twice", Quote(name)));
      }
      cls.properties.push_back(name);
    }
    if (auto fail_on = body.find("failOn"); fail_on != body.end()) {
      if (!fail_on->is_object()) return Fail(where + ".failOn", "must be an object of property -> LIKE patterns");
      for (const auto& [pname, patterns] : fail_on->items()) {
        auto pos = cls.PropertyIndex(pname);
        if (!pos) return Fail(where + ".failOn", Sprintf("property %s is not in the class schema", Quote(pname)));
        if (!patterns.is_array()) return Fail(where + ".failOn." + pname, "must be an array of LIKE patterns");
        for (const auto& pattern : patterns) {
          if (!pattern.is_string()) return Fail(where + ".failOn." + pname, "must be an array of LIKE patterns");
          cls.fail_on.emplace_back(*pos, pattern.get<std::string>());
        }
      }
    }
    // An empty slot means that "cimTypes" says nothing about the property and AssignTypes has to
    // find the type.
    std::vector<std::optional<PropertyType>> declared(cls.properties.size());
    if (auto types = body.find("cimTypes"); types != body.end()) {
      if (!types->is_object()) return Fail(where + ".cimTypes", "must be an object of property -> CIM type name");
      for (const auto& [pname, tname] : types->items()) {
        auto pos = cls.PropertyIndex(pname);
        if (!pos) return Fail(where + ".cimTypes", Sprintf("property %s is not in the class schema", Quote(pname)));
        std::optional<PropertyType> type = tname.is_string() ? ParseCimTypeName(tname.get<std::string>()) : std::nullopt;
        if (!type) return Fail(where + ".cimTypes." + pname, "must be a CIM type name such as \"uint32\" or \"string[]\"");
        declared[*pos] = type;
      }
    }
    auto instances = body.find("instances");
    // A class may do without "instances" but not without "properties"; with no rows it still gets
    // its columns and types.
    if (instances == body.end()) {
      AssignTypes(cls, declared);
      return {};
    }
    if (!instances->is_array()) return Fail(where + ".instances", "must be an array of objects");
    for (std::size_t i = 0; i < instances->size(); ++i) {
      const Json& inst = (*instances)[i];
      const std::string iwhere = Sprintf("%s.instances[%d]", where, i);
      if (!inst.is_object()) return Fail(iwhere, "must be an object");
      // One slot for each property of the class; those the instance leaves out keep a default
      // wmi::Value.
      std::vector<wmi::Value> row(cls.properties.size());
      std::vector<bool> seen(cls.properties.size(), false);
      for (const auto& [pname, pvalue] : inst.items()) {
        auto pos = cls.PropertyIndex(pname);
        if (!pos) return Fail(iwhere, Sprintf("property %s is not in the class schema", Quote(pname)));
        // JSON sees "Name" and "name" as two keys, but they resolve to one position.
        if (seen[*pos]) return Fail(iwhere, Sprintf("property %s is given twice", Quote(pname)));
        seen[*pos] = true;
        auto value = ToValue(pvalue);
        if (!value.ok()) return Fail(iwhere + "." + pname, value.error().Text());
        row[*pos] = std::move(value).value();
      }
      cls.instances.push_back(std::move(row));
    }
    // Has to wait for the last row, because TypeOfValues looks at a whole column.
    AssignTypes(cls, declared);
    return {};
  }

  // Gives each property its CIM type (the fixture's "cimTypes", else the schema table, else
  // its values) and puts every value in the form WMI hands that type
  // over; a value the type cannot hold keeps the type of its own JSON value.
  static void AssignTypes(WmiClass& cls, const std::vector<std::optional<PropertyType>>& declared) {
    cls.columns = std::make_shared<const wmi::Columns>(cls.properties);
    cls.types.assign(cls.properties.size(), PropertyType{});
    for (std::size_t p = 0; p < cls.properties.size(); ++p) {
      if (declared[p]) {
        cls.types[p] = *declared[p];
      } else if (auto known = SchemaPropertyType(cls.name, cls.properties[p])) {
        cls.types[p] = *known;
      } else {
        cls.types[p] = TypeOfValues(cls, p);
      }
      // Once the type is settled the column is rewritten in place; TypeOfValues above still saw
      // the values as the JSON gave them.
      for (auto& row : cls.instances) row[p] = Shaped(row[p], cls.types[p]);
    }
  }

  // The type the values of a property the schema table does not know give it: the first
  // non-null value's, integers widened to the 64-bit type when one needs it.
  static PropertyType TypeOfValues(const WmiClass& cls, std::size_t p) {
    // A sint64 column can still widen to uint64; other mixtures, such as a number followed by a
    // text, keep the first type.
    std::optional<PropertyType> type;
    for (const auto& row : cls.instances) {
      if (row[p].kind == wmi::Value::Kind::kNull) continue;
      const PropertyType own = TypeOfJsonValue(row[p]);
      if (!type) {
        type = own;
      } else if (type->type == CimType::kSint32 && (own.type == CimType::kSint64 || own.type == CimType::kUint64)) {
        type = own;
      } else if (type->type == CimType::kSint64 && own.type == CimType::kUint64) {
        type = own;
      }
    }
    return type.value_or(PropertyType{});
  }

  static Result<wmi::Value> ToValue(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        return wmi::Value::Null();
      case Json::value_t::boolean:
        return wmi::Value::Bool(v.get<bool>());
      case Json::value_t::number_integer:
        return wmi::Value::Int(v.get<std::int64_t>());
      // The JSON parser stores whole numbers without a minus sign as unsigned. Those up to
      // 9223372036854775807 become Int, so that a number has one form however it was stored;
      // 9223372036854775808 is the first that stays UInt.
      case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return wmi::Value::Int(static_cast<std::int64_t>(u));
        }
        return wmi::Value::UInt(u);
      }
      case Json::value_t::number_float:
        return wmi::Value::Double(v.get<double>());
      case Json::value_t::string:
        return wmi::Value::String(v.get<std::string>());
      case Json::value_t::array: {
        std::vector<std::string> texts;
        for (const auto& e : v) {
          if (!e.is_string()) return Error("an array value may hold only strings");
          texts.push_back(e.get<std::string>());
        }
        return wmi::Value::Strings(std::move(texts));
      }
      default:
        return Error("a value must be null, a boolean, a number, a string or an array of strings");
    }
  }

  // Also takes decimal text. "42" gives 42, while "", "-1", "0x10" and "42 " give nullopt, as
  // from_chars has to succeed and use up the whole text; a number beyond 64 bits fails as well.
  static std::optional<std::uint64_t> ToUInt64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (v.is_string()) {
      const std::string s = v.get<std::string>();
      std::uint64_t out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
    }
    return std::nullopt;
  }

  // For each object, "instances" is read in a first pass over the body, since the counters are
  // checked against it wherever it stands in the document. Then come "counters", "failedCounters"
  // and "steps", in this order because the last two look for counters already stored.
  Error ReadPdh(const Json& pdh, Host& host) {
    if (!pdh.is_object()) return Fail("pdh", "must be an object of performance objects");
    for (const auto& [name, body] : pdh.items()) {
      const std::string where = Sprintf("pdh[%s]", Quote(name));
      if (host.FindPdhObject(name)) return Fail(where, "the object is given twice");
      if (!body.is_object()) return Fail(where, "must be an object with \"instances\" and \"counters\"");
      PdhObject obj;
      obj.name = name;
      for (const auto& [k, v] : body.items()) {
        if (k == "instances") {
          if (!v.is_array()) return Fail(where + ".instances", "must be an array of strings");
          for (const auto& i : v) {
            if (!i.is_string()) return Fail(where + ".instances", "must be an array of strings");
            obj.instances.push_back(i.get<std::string>());
          }
        } else if (k == "collectStatus") {
          auto code = ToUInt64(v);
          // The upper bound keeps the cast below from cutting the number: 4294967296 would turn
          // into 0.
          if (!code || *code == 0 || *code > 0xFFFFFFFFu) return Fail(where + ".collectStatus", "must be a non-zero 32-bit status");
          obj.collect_status = static_cast<std::uint32_t>(*code);
        } else if (k != "counters" && k != "failedCounters" && k != "steps") {
          return Fail(where + "." + k, "unknown key");
        }
      }
      auto counters = body.find("counters");
      if (counters == body.end() || !counters->is_object()) return Fail(where + ".counters", "must be an object of counters");
      for (const auto& [cname, values] : counters->items()) {
        const std::string cwhere = Sprintf("%s.counters[%s]", where, Quote(cname));
        if (obj.FindCounter(cname)) return Fail(cwhere, "the counter is given twice");
        if (!values.is_object()) return Fail(cwhere, "must be an object from instance to value");
        PdhCounter counter;
        counter.name = cname;
        for (const auto& [iname, value] : values.items()) {
          if (!value.is_number()) return Fail(cwhere + Sprintf("[%s]", Quote(iname)), "must be a number");
          // With no instance list only the name "" is known, and that is how the single value of
          // such an object is written.
          bool known = obj.instances.empty() ? iname.empty() : false;
          for (const auto& i : obj.instances) known = known || i == iname;
          if (!known) {
            return Fail(cwhere + Sprintf("[%s]", Quote(iname)),
                        obj.instances.empty() ? "an object without instances takes the instance \"\" only"
                                              : "the instance is not in the object's instance list");
          }
        }
        // Values in the order of the object's instance list.
        if (obj.instances.empty()) {
          if (values.contains("")) counter.values.emplace_back("", values[""].get<double>());
        } else {
          for (const auto& i : obj.instances) {
            // An instance without a value is left out, not set to 0, so `values` can be shorter
            // than `instances`.
            if (values.contains(i)) counter.values.emplace_back(i, values[i].get<double>());
          }
        }
        obj.counters.push_back(std::move(counter));
      }
      if (auto failed = body.find("failedCounters"); failed != body.end()) {
        if (!failed->is_object()) return Fail(where + ".failedCounters", "must be an object from counter to status");
        for (const auto& [cname, status] : failed->items()) {
          const std::string fwhere = Sprintf("%s.failedCounters[%s]", where, Quote(cname));
          auto code = ToUInt64(status);
          if (!code || *code == 0 || *code > 0xFFFFFFFFu) return Fail(fwhere, "must be a non-zero 32-bit status");
          PdhCounter* target = nullptr;
          for (auto& c : obj.counters) {
            if (EqualFoldAscii(c.name, cname)) target = &c;
          }
          if (!target) {
            // A failed counter need not be listed in "counters"; it is added here without values.
            obj.counters.push_back(PdhCounter{.name = cname});
            // Taken after push_back, which may move the elements to new memory.
            target = &obj.counters.back();
          }
          target->read_status = static_cast<std::uint32_t>(*code);
        }
      }
      if (auto steps = body.find("steps"); steps != body.end()) {
        if (!steps->is_object()) return Fail(where + ".steps", "must be an object from counter to number");
        for (const auto& [cname, step] : steps->items()) {
          const std::string swhere = Sprintf("%s.steps[%s]", where, Quote(cname));
          if (!step.is_number()) return Fail(swhere, "must be a number");
          PdhCounter* target = nullptr;
          for (auto& c : obj.counters) {
            if (EqualFoldAscii(c.name, cname)) target = &c;
          }
          // Unlike "failedCounters", a step does not create its counter; one that "failedCounters"
          // has just added is accepted.
          if (!target) return Fail(swhere, "names no counter of the object");
          target->step = step.get<double>();
        }
      }
      host.pdh_objects_.push_back(std::move(obj));
    }
    return {};
  }

  // The display names ("pdhDisplayNames", may be absent) and the name table.
  Error ReadPdhDisplayNames(const Json* names, Host& host) {
    std::vector<std::pair<std::string, std::string>> given;  // English -> display
    if (names != nullptr) {
      if (!names->is_object()) return Fail("pdhDisplayNames", "must be an object from English name to display name");
      for (const auto& [english, display] : names->items()) {
        const std::string where = Sprintf("pdhDisplayNames[%s]", Quote(english));
        if (!display.is_string() || display.get<std::string>().empty()) return Fail(where, "must be a non-empty text");
        bool known = false;
        // An entry is good for objects and counters alike, so one translation serves a counter
        // name that occurs in several objects.
        for (const auto& o : host.pdh_objects_) known = known || EqualFoldAscii(o.name, english) || o.FindCounter(english);
        if (!known) return Fail(where, "names no object or counter of \"pdh\"");
        for (const auto& g : given) {
          if (EqualFoldAscii(g.first, english)) return Fail(where, "the name is given twice");
        }
        given.emplace_back(english, display.get<std::string>());
      }
    }
    auto display_of = [&](const std::string& english) {
      for (const auto& g : given) {
        if (EqualFoldAscii(g.first, english)) return g.second;
      }
      return english;
    };
    for (std::size_t i = 0; i < host.pdh_objects_.size(); ++i) {
      PdhObject& o = host.pdh_objects_[i];
      o.display_name = display_of(o.name);
      // Comparing with the earlier objects is enough, as each pair comes up once. A translated
      // name can also collide with an untranslated one, and a lookup by display name would then
      // find just the first.
      for (std::size_t j = 0; j < i; ++j) {
        if (EqualFoldAscii(host.pdh_objects_[j].display_name, o.display_name)) {
          return Fail(Sprintf("pdhDisplayNames[%s]", Quote(o.name)),
                      Sprintf("objects %s and %s have the same display name", Quote(host.pdh_objects_[j].name),
                              Quote(o.name)));
        }
      }
      for (std::size_t c = 0; c < o.counters.size(); ++c) {
        o.counters[c].display_name = display_of(o.counters[c].name);
        // Counters have to differ within their object only; two objects may share a counter name.
        for (std::size_t d = 0; d < c; ++d) {
          if (EqualFoldAscii(o.counters[d].display_name, o.counters[c].display_name)) {
            return Fail(Sprintf("pdhDisplayNames[%s]", Quote(o.counters[c].name)),
                        Sprintf("counters %s and %s of object %s have the same display name",
                                Quote(o.counters[d].name), Quote(o.counters[c].name), Quote(o.name)));
          }
        }
      }
    }
    // The name table: an index per distinct English name, in fixture order.
    auto add = [&](const std::string& english, const std::string& display) {
      // The first use wins, so a counter name shared by several objects keeps one index.
      if (host.FindPdhName(english) != nullptr) return;
      // The table's size before the push sets the index: 11000 for the first name, 11002 for the
      // second, 11004 for the third.
      const auto index = static_cast<std::uint32_t>(kFirstPdhIndex + 2 * host.pdh_names_.size());
      host.pdh_names_.push_back(PdhName{english, display, index});
    };
    for (const auto& o : host.pdh_objects_) {
      add(o.name, o.display_name);
      for (const auto& c : o.counters) add(c.name, c.display_name);
    }
    return {};
  }
  static constexpr std::uint32_t kFirstPdhIndex = 11000;

  Error ReadIscsi(const Json& iscsi, Host& host) {
    if (!iscsi.is_object()) return Fail("iscsi", "must be an object with \"targets\"");
    for (const auto& [k, v] : iscsi.items()) {
      if (k == "error") {
        auto code = ToUInt64(v);
        if (!code || *code > 0xFFFFFFFFu) return Fail("iscsi.error", "must be a 32-bit status");
        host.iscsi_error_ = static_cast<std::uint32_t>(*code);
      } else if (k == "targets") {
        if (!v.is_array()) return Fail("iscsi.targets", "must be an array");
        for (std::size_t i = 0; i < v.size(); ++i) {
          const Json& t = v[i];
          const std::string where = Sprintf("iscsi.targets[%d]", i);
          if (!t.is_object()) return Fail(where, "must be an object");
          IscsiTarget target;
          for (const auto& [tk, tv] : t.items()) {
            if (tk == "targetName") {
              if (!tv.is_string()) return Fail(where + ".targetName", "must be a string");
              target.target_name = tv.get<std::string>();
            } else if (tk == "session") {
              // Both stay empty unless "session" is an array of exactly two, so one test covers a
              // wrong shape and wrong numbers. Going through ToUInt64 keeps values above the
              // signed range, such as 0xFFFFE00100000000, whole.
              std::optional<std::uint64_t> a, b;
              if (tv.is_array() && tv.size() == 2) {
                a = ToUInt64(tv[0]);
                b = ToUInt64(tv[1]);
              }
              if (!a || !b) return Fail(where + ".session", "must be two unsigned 64-bit numbers");
              target.adapter_unique = *a;
              target.adapter_specific = *b;
            } else if (tk == "devices") {
              if (!tv.is_array()) return Fail(where + ".devices", "must be an array of strings");
              for (const auto& d : tv) {
                if (!d.is_string()) return Fail(where + ".devices", "must be an array of strings");
                target.devices.push_back(d.get<std::string>());
              }
            } else {
              return Fail(where + "." + tk, "unknown key");
            }
          }
          host.iscsi_targets_.push_back(std::move(target));
        }
      } else {
        return Fail("iscsi." + k, "unknown key");
      }
    }
    return {};
  }

  // A file goes into three places, `files_` for path and size, `file_index_` for lookup and
  // `paths_` for folder queries; a folder goes into `paths_` only. The position in `files_` links
  // the three.
  Error ReadFiles(const Json& files, Host& host) {
    if (!files.is_object()) return Fail("files", "must be an object from path to size");
    for (const auto& [path, size] : files.items()) {
      const std::string where = Sprintf("files[%s]", Quote(path));
      if (path.empty()) return Fail(where, "the path is empty");
      const std::string key = NormalizePath(path);
      // Tested on the path as written, since NormalizePath strips the trailing separator from the
      // key.
      const bool folder = path.back() == '\\' || path.back() == '/';
      if (folder) {
        // Text that is no number gives nullopt, which differs from 0 and is refused.
        if (!size.is_null() && ToUInt64(size) != std::optional<std::uint64_t>(0)) {
          return Fail(where, "a folder (a path ending in a separator) takes null or 0");
        }
        host.paths_.emplace_back(key, Host::kFolder);
        continue;
      }
      auto bytes = ToUInt64(size);
      if (!bytes) return Fail(where, "the size must be an unsigned 64-bit number");
      if (!host.file_index_.emplace(key, host.files_.size()).second) return Fail(where, "the file is given twice");
      host.paths_.emplace_back(key, host.files_.size());
      host.files_.push_back(FileEntry{path, *bytes});
    }
    // PathsBelow and FolderExists run binary searches on `paths_`, so it has to be sorted before
    // the host is used.
    std::sort(host.paths_.begin(), host.paths_.end());
    return {};
  }

  std::string origin_;
};

Result<std::shared_ptr<const Host>> Host::FromJson(const nlohmann::ordered_json& document, std::string_view origin) {
  return HostReader(origin).Read(document);
}

// Accepts comments in the JSON. A syntax error comes back as an Error instead of an exception, in
// the same wording that HostReader uses.
Result<std::shared_ptr<const Host>> Host::Parse(std::string_view json_text, std::string_view origin) {
  Json doc;
  try {
    doc = Json::parse(json_text.begin(), json_text.end(), nullptr, /*allow_exceptions=*/true,
                      /*ignore_comments=*/true);
  } catch (const Json::exception& e) {
    std::string text = "invalid simulated host";
    if (!origin.empty()) text += Sprintf(" %s", origin);
    return Error(text + Sprintf(": malformed JSON: %s", e.what()));
  }
  return FromJson(doc, origin);
}

Result<std::shared_ptr<const Host>> Host::LoadFile(const std::string& path) {
  // Binary mode hands over the bytes as stored, without the line-end translation of text mode on
  // Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot open simulated host file %s", path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Errorf("cannot read simulated host file %s", path);
  return Parse(text.str(), path);
}

// Gives the same host as LoadFile but with no namespaces: the reader treats a document without
// "wmi" as complete, and the stream is parsed directly instead of being read into a string first.
// An invalid "wmi" section goes unnoticed as long as its JSON is well formed.
Result<std::shared_ptr<const Host>> Host::LoadFileWithoutWmi(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("cannot open simulated host file %s", path);
  // The WMI namespaces are dropped while parsing: their values are never built.
  const Json::parser_callback_t skip_wmi = [](int depth, Json::parse_event_t event, const Json& parsed) {
    // Keys of the outermost object come at depth 1. Returning false drops the key with its value,
    // while a "wmi" deeper in the document is kept.
    return !(depth == 1 && event == Json::parse_event_t::key && parsed == "wmi");
  };
  Json doc;
  try {
    doc = Json::parse(in, skip_wmi, /*allow_exceptions=*/true, /*ignore_comments=*/true);
  } catch (const Json::exception& e) {
    // A read failure can cut the input short and show up as a syntax error, so the stream is asked
    // first.
    if (in.bad()) return Errorf("cannot read simulated host file %s", path);
    return Error(Sprintf("invalid simulated host %s: malformed JSON: %s", path, e.what()));
  }
  return FromJson(doc, path);
}

// Copies the host and overwrites EnabledState in the rows of Msvm_ComputerSystem whose Name is a
// key of `states`, in each namespace that has the class. Machines without an entry keep their
// state, and entries without a machine have no effect.
std::shared_ptr<const Host> Host::WithEnabledStates(const std::map<std::string, std::int64_t>& states) const {
  auto copy = std::shared_ptr<Host>(new Host(*this));
  for (auto& ns : copy->namespaces_) {
    for (auto& cls : ns.classes) {
      if (!EqualFoldAscii(cls.name, "Msvm_ComputerSystem")) continue;
      const auto name_at = cls.PropertyIndex("Name");
      const auto state_at = cls.PropertyIndex("EnabledState");
      if (!name_at || !state_at) continue;
      // The copied class still shares its row index with the original. Its rows are about to
      // change, so it gets an index of its own.
      cls.row_index_ = std::make_shared<RowIndex>();
      for (auto& row : cls.instances) {
        const wmi::Value& name = row[*name_at];
        if (name.kind != wmi::Value::Kind::kString) continue;
        // An exact match: the key has to be spelled as the Name is, case included.
        auto it = states.find(name.text);
        if (it != states.end()) row[*state_at] = Shaped(wmi::Value::Int(it->second), cls.types[*state_at]);
      }
    }
  }
  return copy;
}

}  // namespace hv::sim
