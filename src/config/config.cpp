/*
 * Loads the plugin configuration in three steps: the file goes into the process-wide KeyStore, the
 * store's merged settings are decoded into a Config, and the result is checked for required paths.
 * ConfigRules does the loose conversions for json::Fields and gathers the errors, so one load
 * reports all unreadable values together. The first step that fails ends the load. For reloads,
 * the path is kept behind a mutex, and LoadStoredConfigFromFile repeats the load into a fresh
 * Config.
 */
#include "src/config/config.h"

#include <charconv>
#include <cctype>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

#include "lib/json/fields.h"
#include "lib/json/file_read.h"
#include "lib/util/strings.h"
#include "src/config/key_store.h"

namespace hv::config {
namespace {

using Json = nlohmann::ordered_json;

// Used only for the wording of error messages; no conversion depends on these names.
std::string KindName(const Json& v) {
  if (v.is_array()) return "slice";
  if (v.is_object()) return "map";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number_float()) return "float64";
  return "int";
}

// Shortest decimal text of a float in fixed notation ("1.5", "1000000000000000000000").
std::string FloatText(double d) {
  // Fixed notation of a double can be long: over 300 digits for the largest values and over 300
  // decimals for the smallest. 512 characters hold them all.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buffer, end);
}

// Integer text as a program literal: optional sign, then decimal, 0x hex, 0o / leading-0
// octal or 0b binary.
bool ParseIntText(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" stays decimal, since stripping its zero would leave nothing. "0x1F" becomes "1F" in
  // base 16, giving 31; "010" becomes "10" in base 8, giving 8; "08" is refused because 8 is no
  // octal digit.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  // Catches a bare sign and a prefix without digits, such as "0x".
  if (s.empty()) return false;
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The end check refuses trailing characters: "12ab" stops at 'a' and fails instead of reading as
  // 12.
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  // The negative range reaches one further than the positive one, so 2^63 is accepted only with a
  // minus sign.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  // Negating while still unsigned wraps without overflow, which lets -2^63 through; negating a
  // signed value of that size would be undefined.
  out = neg ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// The configuration's rules, which read a value as loosely as the configuration allows: keys
// (stored lower-cased) found without regard to case, numbers and truth values as text, text
// as numbers and truth values. Every value that cannot be read is reported.
class ConfigRules {
 public:
  // Filled in reading order by every failed conversion; DecodeInto joins the entries into one
  // message at the end.
  std::vector<std::string> errors;

  static const Json* Find(const Json& object, std::string_view key) {
    auto it = object.find(util::ToLowerAscii(key));
    return it == object.end() ? nullptr : &*it;
  }

  void Read(const Json& v, const std::string& name, std::string& field) { ToString(v, name, field); }

  // Returns whether the value was converted, so that the interval loop in DecodeInto can avoid
  // adding a key for a bad value. Booleans become "1" and "0". The unsigned test has to come
  // before the integer one, which also holds for unsigned values and would turn those above 2^63 -
  // 1 negative.
  bool ToString(const Json& v, const std::string& name, std::string& field) {
    if (v.is_string()) field = v.get<std::string>();
    else if (v.is_boolean()) field = v.get<bool>() ? "1" : "0";
    else if (v.is_number_unsigned()) field = std::to_string(v.get<std::uint64_t>());
    else if (v.is_number_integer()) field = std::to_string(v.get<std::int64_t>());
    else if (v.is_number_float()) field = FloatText(v.get<double>());
    else {
      errors.push_back("'" + name + "' expected type 'string', got unconvertible type '" + KindName(v) + "'");
      return false;
    }
    return true;
  }

  // Each kind of value is brought to a 64-bit number first and narrowed only after the range
  // check. On any error the field keeps the value it had.
  void Read(const Json& v, const std::string& name, std::int32_t& field) {
    std::int64_t n = 0;
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (v.is_boolean()) {
      n = v.get<bool>() ? 1 : 0;
    } else if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      // Compared while unsigned: a value above 2^63 - 1 would turn negative in the cast and could
      // slip past the check below.
      if (u > static_cast<std::uint64_t>(kMax)) return OutOfRange(name, v.dump());
      n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      n = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
      double d = v.get<double>();  // truncated toward zero, as a conversion to int does
      // The bounds are one wider, and exclusive, because the fraction is cut off afterwards:
      // 2147483647.9 is accepted as 2147483647, while 2147483648.0 is refused. Writing the test
      // negated also refuses NaN, for which both comparisons are false.
      if (!(d > static_cast<double>(kMin) - 1 && d < static_cast<double>(kMax) + 1)) {
        return OutOfRange(name, v.dump());
      }
      n = static_cast<std::int64_t>(d);
    } else if (v.is_string()) {
      std::string s = v.get<std::string>();
      // Empty text counts as zero, not as an error; ParseIntText itself would refuse it.
      if (s.empty()) s = "0";
      if (!ParseIntText(s, n)) {
        errors.push_back("cannot parse '" + name + "' as int: \"" + s + "\" is not an integer");
        return;
      }
    } else {
      errors.push_back("'" + name + "' expected type 'int', got unconvertible type '" + KindName(v) + "'");
      return;
    }
    // Needed for signed integers and text, which have only been held to 64 bits so far:
    // "0x80000000" parses as 2147483648 and is refused here.
    if (n < kMin || n > kMax) return OutOfRange(name, std::to_string(n));
    field = static_cast<std::int32_t>(n);
  }

  void OutOfRange(const std::string& name, const std::string& text) {
    errors.push_back("cannot parse '" + name + "' as int: " + text + " is out of range for a 32-bit integer");
  }

  void Read(const Json& v, const std::string& name, bool& field) {
    if (v.is_boolean()) field = v.get<bool>();
    else if (v.is_number_unsigned()) field = v.get<std::uint64_t>() != 0;
    else if (v.is_number_integer()) field = v.get<std::int64_t>() != 0;
    else if (v.is_number_float()) field = v.get<double>() != 0;
    else if (v.is_string()) {
      const std::string s = v.get<std::string>();
      // Only these exact spellings are accepted, and empty text is false. Others, such as "yes" or
      // "tRUE", add an error and leave the field unchanged.
      if (s.empty() || s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
        field = false;
      } else if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
        field = true;
      } else {
        errors.push_back("cannot parse '" + name + "' as bool: \"" + s + "\" is not a truth value");
      }
    } else {
      errors.push_back("'" + name + "' expected type 'bool', got unconvertible type '" + KindName(v) + "'");
    }
  }

  bool IsObject(const Json& v, const std::string& name, std::string_view /*type*/) {
    if (v.is_object()) return true;
    errors.push_back("'" + name + "' expected a map, got '" + KindName(v) + "'");
    return false;
  }
};

// The mutex and the path are function-local statics, created on first use, so they are ready even
// when another file's static initializer calls in. StoredPath returns a bare reference and must be
// used only with this mutex held.
std::mutex& StoredPathMutex() {
  static std::mutex mu;
  return mu;
}
std::string& StoredPath() {
  static std::string path;
  return path;
}

// Carries on past bad values so that the final error lists them all. Fields that were read stay
// set in cfg even when an error is returned, so a caller must not use cfg after a failure.
Error DecodeInto(Config& cfg) {
  const Json settings = KeyStore::Global().Settings();
  ConfigRules rules;
  const json::Fields<Json, ConfigRules> fields(settings, rules);
  if (const auto p = fields.Object("PluginPath")) {
    auto& f = cfg.PluginPath;
    p->Read("processes", f.Processes);
    p->Read("versionInfo", f.VersionInfo);
    p->Read("hostsInfo", f.HostsInfo);
    p->Read("shutdown", f.Shutdown);
    p->Read("failoverInfo", f.FailoverInfo);
    p->Read("reloadConfig", f.ReloadConfig);
    p->Read("peformance", f.Performance);
    p->Read("inventory", f.Inventory);
    p->Read("relationsInfo", f.RelationsInfo);
    p->Read("performanceCounter", f.PerformanceCounter);
    p->Read("action", f.Action);
  }
  if (const auto p = fields.Object("AgentPath")) p->Read("data", cfg.AgentPath.Data);
  if (const auto p = fields.Object("brokerDataPath")) {
    auto& f = cfg.BrokerDataPath;
    p->Read("hyperv", f.Hyperv);
    p->Read("errorsPath", f.ErrorsPath);
    p->Read("performanceBrokerPath", f.PerformanceBrokerPath);
    p->Read("inventoryBrokerPath", f.InventoryBrokerPath);
    p->Read("relationsBrokerPath", f.RelationsBrokerPath);
    p->Read("performanceCounterBrokerPath", f.PerformanceCounterBrokerPath);
    p->Read("action", f.Action);
  }
  // Every key of the intervals, each read as text.
  if (const auto p = fields.Object("broadcastInterval")) {
    // The interval names are not fixed, so the object is walked instead of being asked for known
    // keys. An entry "InventoryInfo": 60 is stored as "inventoryinfo" with the text "60". Null
    // entries are skipped without an error.
    for (auto it = p->object().begin(); it != p->object().end(); ++it) {
      if (it.value().is_null()) continue;
      const std::string key = util::ToLowerAscii(it.key());
      std::string text;
      if (rules.ToString(it.value(), "broadcastInterval[" + key + "]", text)) cfg.BroadcastInterval[key] = text;
    }
  }
  fields.Read("logLevel", cfg.LogLevel);
  fields.Read("logFilePath", cfg.LogFile);
  fields.Read("maxLogFileSizeInMB", cfg.LogMaxFileSize);
  fields.Read("oldLogFileToKeep", cfg.LogKeepOldFiles);
  fields.Read("repository", cfg.Repository);
  fields.Read("serviceName", cfg.ServiceName);
  fields.Read("serviceVersion", cfg.ServiceVersion);
  fields.Read("inputPipe", cfg.InputPipe);
  fields.Read("outputPipe", cfg.OutputPipe);
  fields.Read("logPipe", cfg.LogPipe);
  fields.Read("connectionTimeout", cfg.ConnectionTimeout);
  fields.Read("retries", cfg.Retries);
  fields.Read("namespace", cfg.Namespace);
  fields.Read("enableSecDescOnNamedPipe", cfg.EnableSecDescOnNamedPipe);
  fields.Read("collectionMode", cfg.CollectionMode);
  if (rules.errors.empty()) return Error();
  std::string text = "error decoding config: ";
  for (std::size_t i = 0; i < rules.errors.size(); ++i) {
    if (i > 0) text += "; ";
    text += rules.errors[i];
  }
  return Error(text);
}

}  // namespace

// The prefix and automatic environment lookup are set on the store before DecodeInto takes its
// settings, so that overrides are in them. With an empty path nothing is read, and the decode
// works on whatever the store already holds.
Error Config::LoadConfig(const std::string& path) {
  KeyStore& store = KeyStore::Global();
  store.SetEnvPrefix("HP");
  store.AutomaticEnv(true);
  HV_RETURN_IF_ERROR(readConfig(path));
  HV_RETURN_IF_ERROR(DecodeInto(*this));
  return validate();
}

Error Config::readConfig(const std::string& path) {
  if (path.empty()) return Error();
  json::FileContent content = json::ReadWholeFile(path, kMaxConfigFileBytes);
  if (content.failure != json::ReadFailure::kNone) {
    // Keeps the code of the underlying cause beside the text, so callers can still tell failures
    // apart.
    return Error(content.op + " " + path + ": " + content.reason, content.cause.code());
  }
  // The reader's message, and which file it is about.
  if (Error err = KeyStore::Global().ReadJSON(content.data); !err.ok()) return Error(err.Text() + " (in " + path + ")");
  return Error();
}

// One field stands for each required object: an empty "processes" is reported as a missing
// PluginPath. Other empty paths pass unnoticed, so code using them cannot rely on this check.
Error Config::validate() const {
  if (PluginPath.Processes.empty()) return Errorf("missing config parameter: %s", "PluginPath");
  if (AgentPath.Data.empty()) return Errorf("missing config parameter: %s", "AgentPath");
  return Error();
}

CollectionMode CollectionModeOf(std::string_view text) {
  return util::EqualFoldAscii(text, "perVM") ? CollectionMode::kPerVM : CollectionMode::kBulk;
}

void SetStoredConfigPath(const std::string& path) {
  std::lock_guard lock(StoredPathMutex());
  StoredPath() = path;
}

// Returns a copy made under the lock, so a later SetStoredConfigPath cannot change the text a
// caller is using.
std::string StoredConfigPath() {
  std::lock_guard lock(StoredPathMutex());
  return StoredPath();
}

// The lock is released before the file is read, and a failed load returns only the error, so the
// partly filled Config never reaches the caller.
Result<Config> LoadStoredConfigFromFile() {
  Config cfg;
  HV_RETURN_IF_ERROR(cfg.LoadConfig(StoredConfigPath()));
  return cfg;
}

LoadStoredConfigFunc LoadStoredConfig = LoadStoredConfigFromFile;

}  // namespace hv::config
