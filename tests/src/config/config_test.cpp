/*
 * Writes small JSON files to a temporary directory, loads them through Config and checks the
 * fields or the error text. A load reads the file into the process-wide KeyStore, lets HP_
 * environment variables override keys the file holds, decodes the result into a Config and then
 * validates it. An empty path skips the reading and decodes what the store already holds, which
 * the tests use to look at the store after a failed load. As the store, the environment and the
 * stored path outlive a test, the fixture and the tests themselves put them back.
 */
#include "src/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/util/env.h"
#include "lib/util/format.h"
#include "src/config/key_store.h"

namespace hv::config {
namespace {

namespace fs = std::filesystem;

// The smallest file that passes validation: one plugin path and the agent's data path, the two
// required values.
constexpr const char* kMinimal = R"({"PluginPath": {"processes": "/proc"}, "AgentPath": {"data": "/agent"}})";

// Sets each known key to a value of its own, so a mix-up of two fields shows. The keys are matched
// without regard to case, and unknownKey must be ignored without an error.
constexpr const char* kFull = R"({
  "PluginPath": {"processes": "/proc", "versionInfo": "/version", "hostsInfo": "/hosts", "shutdown": "/shutdown",
                 "failoverInfo": "/failover", "reloadConfig": "/reload", "peformance": "/performance",
                 "inventory": "/inventory", "relationsInfo": "/relations", "performanceCounter": "/perfcounter",
                 "action": "/action"},
  "AgentPath": {"data": "/agent/data"},
  "brokerDataPath": {"hyperv": "hv", "errorsPath": "errors", "performanceBrokerPath": "perf",
                     "inventoryBrokerPath": "inv", "relationsBrokerPath": "rel",
                     "performanceCounterBrokerPath": "pc", "action": "act"},
  "broadcastInterval": {"InventoryInfo": "15m", "performanceinfo": "5m"},
  "logLevel": "INFO",
  "logFilePath": "C:\\logs\\hv.log",
  "maxLogFileSizeInMB": 10,
  "oldLogFileToKeep": 3,
  "repository": "repo",
  "serviceName": "hyperv",
  "serviceVersion": "1.0",
  "inputPipe": "\\\\.\\pipe\\in",
  "outputPipe": "\\\\.\\pipe\\out",
  "logPipe": "\\\\.\\pipe\\log",
  "connectionTimeout": 30,
  "retries": 2,
  "namespace": "root",
  "enableSecDescOnNamedPipe": true,
  "unknownKey": {"x": 1}
})";

class ConfigTest : public ::testing::Test {
 protected:
  // The store is emptied because an earlier test may have filled it. The directory carries the
  // test's name, so tests do not share files, and it is removed first in case an interrupted run
  // left it behind.
  void SetUp() override {
    KeyStore::Global().Reset();
    dir_ = fs::temp_directory_path() /
           ("hv_config_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Lists the variables that the tests set. One left out here would go on overriding the files
    // of later tests in the same process, so a test that sets a new name has to add it. Unsetting
    // a name that was not set is no concern, hence the ignored error.
    for (const char* name : {"HP_LOGLEVEL", "HP_PLUGINPATH.PROCESSES", "HP_BROADCASTINTERVAL.INVENTORYINFO",
                             "HP_CONNECTIONTIMEOUT", "HP_AGENTPATH.DATA"}) {
      util::UnsetEnv(name).IgnoreError();
    }
    KeyStore::Global().Reset();
    fs::remove_all(dir_);
  }
  // Replaces a file of the same name and returns its path. Binary mode keeps the bytes as given on
  // Windows too, which the size and encoding tests need. The stream is a temporary, so the file is
  // closed and complete before the path is returned.
  std::string Write(const std::string& text, const char* name = "config.json") {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Does not reset the KeyStore itself; loops over independent cases call Reset before each one.
  // Since it writes to config.json, files that a test wrote under other names stay untouched.
  Result<Config> Load(const std::string& text) {
    Config cfg;
    if (Error err = cfg.LoadConfig(Write(text)); !err.ok()) return err;
    return cfg;
  }

  fs::path dir_;
};

TEST_F(ConfigTest, FullFileFillsEveryField) {
  auto cfg = Load(kFull);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  const Config& c = cfg.value();
  EXPECT_EQ(c.PluginPath.Processes, "/proc");
  // Read from the key "peformance", as the file spells it.
  EXPECT_EQ(c.PluginPath.Performance, "/performance");
  EXPECT_EQ(c.PluginPath.Action, "/action");
  EXPECT_EQ(c.AgentPath.Data, "/agent/data");
  EXPECT_EQ(c.BrokerDataPath.PerformanceCounterBrokerPath, "pc");
  EXPECT_EQ(c.BrokerDataPath.Action, "act");
  ASSERT_EQ(c.BroadcastInterval.size(), 2u);
  EXPECT_EQ(c.BroadcastInterval.at("inventoryinfo").text(), "15m");  // key lower-cased
  // Both the JSON and the C++ literal double their backslashes, so the value really holds single
  // ones. The log settings also have field names unlike their keys: logFilePath fills LogFile, and
  // maxLogFileSizeInMB fills LogMaxFileSize.
  EXPECT_EQ(c.LogFile, "C:\\logs\\hv.log");
  EXPECT_EQ(c.LogMaxFileSize, 10);
  EXPECT_EQ(c.LogKeepOldFiles, 3);
  EXPECT_EQ(c.InputPipe, "\\\\.\\pipe\\in");
  EXPECT_EQ(c.ConnectionTimeout, 30);
  EXPECT_EQ(c.Retries, 2);
  EXPECT_EQ(c.Namespace, "root");
  EXPECT_TRUE(c.EnableSecDescOnNamedPipe);
}

TEST_F(ConfigTest, MinimalFileIsValidAndLeavesTheRestZero) {
  auto cfg = Load(kMinimal);
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  Config expected;
  expected.PluginPath.Processes = "/proc";
  expected.AgentPath.Data = "/agent";
  // Comparing whole records also catches a field that was given some other default, which checks
  // of single fields would miss.
  EXPECT_EQ(cfg.value(), expected);
}

TEST_F(ConfigTest, ValidationAndReadFailures) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file is written, path is empty
    const char* error_prefix;
  };
  // The rows also fix the order of the steps. With both values missing, PluginPath is the one
  // named. The last row lacks AgentPath as well, yet reports a parse error, because validation
  // comes only after a successful parse.
  const Case cases[] = {
      {"empty path", nullptr, "missing config parameter: PluginPath"},
      {"no processes", R"({"AgentPath": {"data": "/a"}})", "missing config parameter: PluginPath"},
      {"empty processes", R"({"PluginPath": {"processes": ""}, "AgentPath": {"data": "/a"}})",
       "missing config parameter: PluginPath"},
      {"no agent data", R"({"PluginPath": {"processes": "/p"}})", "missing config parameter: AgentPath"},
      {"both missing", R"({})", "missing config parameter: PluginPath"},
      {"byte-order mark", "\xEF\xBB\xBF{\"PluginPath\": {\"processes\": \"/p\"}, \"AgentPath\": {\"data\": \"/a\"}}",
       "While parsing config: "},
      {"line comment", "// c\n{\"PluginPath\": {\"processes\": \"/p\"}, \"AgentPath\": {\"data\": \"/a\"}}",
       "While parsing config: "},
      {"block comment", "{/* c */\"PluginPath\": {\"processes\": \"/p\"}, \"AgentPath\": {\"data\": \"/a\"}}",
       "While parsing config: "},
      {"not json", "logLevel = INFO", "While parsing config: "},
      {"empty file", "", "While parsing config: "},
      {"array", "[1, 2]", "While parsing config: "},
      {"trailing text", R"({"PluginPath": {"processes": "/p"}} x)", "While parsing config: "},
  };
  for (const auto& c : cases) {
    // The row without a file decodes the store, so it fails as expected only while the store is
    // empty.
    KeyStore::Global().Reset();
    Config cfg;
    Error err = cfg.LoadConfig(c.text ? Write(c.text) : std::string());
    ASSERT_FALSE(err.ok()) << c.name;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(err.Text().rfind(c.error_prefix, 0), 0u) << c.name << ": " << err.Text();
  }
}

TEST_F(ConfigTest, AFileInAnotherEncodingIsNamedWithWhatToDo) {
  const std::string json = R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}})";
  // Widens each character with a zero byte, which is correct UTF-16 only because the JSON is plain
  // ASCII: '{' becomes 7B 00 in little-endian order and 00 7B in big-endian order.
  auto utf16 = [&json](bool little_endian) {
    std::string out;
    for (char c : json) {
      out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
  };
  struct Case {
    const char* name;
    // Must be a std::string, as the UTF-16 texts are full of zero bytes at which a C string would
    // end.
    std::string text;
    const char* says;
  } cases[] = {
      {"UTF-16 LE with its mark", "\xFF\xFE" + utf16(true), "the file is UTF-16 text"},
      {"UTF-16 BE with its mark", "\xFE\xFF" + utf16(false), "the file is UTF-16 text"},
      {"UTF-16 LE without a mark", utf16(true), "the file is UTF-16 text"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + json, "save the file as UTF-8 without one"},
      // Not an encoding matter: the reader's message, and the file it is about.
      {"trailing comma", R"({"PluginPath": {"processes": "/p"},})", "parse error at line 1"},
  };
  for (const auto& c : cases) {
    KeyStore::Global().Reset();
    Config cfg;
    const std::string path = Write(c.text);
    Error err = cfg.LoadConfig(path);
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_EQ(err.Text().rfind("While parsing config: ", 0), 0u) << c.name << ": " << err.Text();
    EXPECT_THAT(err.Text(), ::testing::HasSubstr(c.says)) << c.name;
    // The path closes the message, after the explanation, so the user learns which file to save
    // again.
    EXPECT_THAT(err.Text(), ::testing::EndsWith(" (in " + path + ")")) << c.name;
  }
}

TEST_F(ConfigTest, MissingFileReportsPathAndReason) {
  Config cfg;
  const std::string path = (dir_ / "absent.json").string();
  Error err = cfg.LoadConfig(path);
  ASSERT_FALSE(err.ok());
  const std::string prefix = "open " + path + ": ";
  // Stops here if the prefix is absent, because the substr below would cut at the wrong place, or
  // throw if the text were shorter than the prefix.
  ASSERT_EQ(err.Text().rfind(prefix, 0), 0u) << err.Text();
  // Then the system's words (the C library's on POSIX, the system's message on Windows,
  // which differs between Windows and Wine), never just a number.
  const std::string reason = err.Text().substr(prefix.size());
  // The cast is needed because isalpha is undefined for negative values, and a system message in
  // another language can contain such bytes where char is signed.
  EXPECT_TRUE(std::any_of(reason.begin(), reason.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      << err.Text();
  EXPECT_FALSE(err.code().empty());  // the system's code travels with it
}

TEST_F(ConfigTest, PerformanceKeyIsSpelledPeformance) {
  auto cfg = Load(R"({"PluginPath": {"processes": "/p", "performance": "/perf"}, "AgentPath": {"data": "/a"}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  // The key with the usual spelling is just an unknown key: the load succeeds and the field stays
  // empty. The second load below shows that the accepted spelling still works in capitals.
  EXPECT_EQ(cfg.value().PluginPath.Performance, "");
  cfg = Load(R"({"PluginPath": {"processes": "/p", "PEFORMANCE": "/perf"}, "AgentPath": {"data": "/a"}})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.value().PluginPath.Performance, "/perf");
}

TEST_F(ConfigTest, KeysMatchInAnyCaseAtEveryLevel) {
  auto cfg = Load(R"({"pluginpath": {"PROCESSES": "/p"}, "AGENTPATH": {"Data": "/a"}, "LOGLEVEL": "DEBUG",
                      "BrokerDataPath": {"INVENTORYBROKERPATH": "inv"},
                      "BROADCASTINTERVAL": {"RelationsInfo": "1h"}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg.value().PluginPath.Processes, "/p");
  EXPECT_EQ(cfg.value().AgentPath.Data, "/a");
  EXPECT_EQ(cfg.value().LogLevel, "DEBUG");
  EXPECT_EQ(cfg.value().BrokerDataPath.InventoryBrokerPath, "inv");
  // Keys of the interval map are data and not field names, and they are stored in lower case, so
  // lookups must use lower case whatever the file says.
  EXPECT_EQ(cfg.value().BroadcastInterval.count("relationsinfo"), 1u);
}

TEST_F(ConfigTest, LenientConversions) {
  // Values of a neighbouring type are converted instead of refused. Numbers become text, true
  // becomes "1" or 1, 2.9 loses its fraction and becomes 2, "30" is parsed, an empty string counts
  // as 0, and null leaves the field at its empty value.
  auto cfg = Load(R"({"PluginPath": {"processes": 12}, "AgentPath": {"data": true},
                      "connectionTimeout": "30", "retries": 2.9, "maxLogFileSizeInMB": "", "oldLogFileToKeep": true,
                      "namespace": 1.5, "logLevel": null, "broadcastInterval": {"inventoryinfo": 90}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  const Config& c = cfg.value();
  EXPECT_EQ(c.PluginPath.Processes, "12");
  EXPECT_EQ(c.AgentPath.Data, "1");
  EXPECT_EQ(c.ConnectionTimeout, 30);
  EXPECT_EQ(c.Retries, 2);
  EXPECT_EQ(c.LogMaxFileSize, 0);
  EXPECT_EQ(c.LogKeepOldFiles, 1);
  EXPECT_EQ(c.Namespace, "1.5");
  EXPECT_EQ(c.LogLevel, "");
  EXPECT_EQ(c.BroadcastInterval.at("inventoryinfo").text(), "90");

  struct BoolCase {
    const char* json;
    bool want;
  };
  // Strings are accepted in several spellings and cases, "T" and "False" among them, and the empty
  // string means false. A word outside the accepted ones is an error, as the "maybe" row in the
  // next test shows.
  const BoolCase bools[] = {{"true", true}, {"\"true\"", true}, {"\"1\"", true}, {"1", true}, {"\"T\"", true},
                            {"false", false}, {"\"0\"", false}, {"0", false}, {"\"\"", false}, {"\"False\"", false}};
  for (const auto& b : bools) {
    KeyStore::Global().Reset();
    auto r = Load(std::string(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"},)") +
                  "\"enableSecDescOnNamedPipe\": " + b.json + "}");
    ASSERT_TRUE(r.ok()) << b.json << ": " << r.error().Text();
    EXPECT_EQ(r.value().EnableSecDescOnNamedPipe, b.want) << b.json;
  }
}

TEST_F(ConfigTest, UnconvertibleValuesAreDecodingErrorsNamingTheKey) {
  struct Case {
    // A piece of JSON that is put into an otherwise valid file, so the value under test is the
    // only possible reason for the failure.
    const char* member;
    const char* key;
  };
  // The rows cover text that is no number, numbers that do not fit (3000000000 is above
  // 2147483647, the largest 32-bit signed value), an unknown boolean word, and lists or maps where
  // a single value is needed or the reverse. An entry of a map is named with its key in brackets.
  const Case cases[] = {
      {R"("connectionTimeout": "thirty")", "connectionTimeout"},
      {R"("retries": "3000000000")", "retries"},
      {R"("maxLogFileSizeInMB": 1e12)", "maxLogFileSizeInMB"},
      {R"("enableSecDescOnNamedPipe": "maybe")", "enableSecDescOnNamedPipe"},
      {R"("logLevel": ["INFO"])", "logLevel"},
      {R"("logPipe": {"a": "b"})", "logPipe"},
      {R"("brokerDataPath": "x")", "brokerDataPath"},
      {R"("broadcastInterval": {"inventoryinfo": {"x": 1}})", "broadcastInterval[inventoryinfo]"},
  };
  for (const auto& c : cases) {
    KeyStore::Global().Reset();
    auto r = Load(std::string(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, )") + c.member + "}");
    ASSERT_FALSE(r.ok()) << c.member;
    EXPECT_EQ(r.error().Text().rfind("error decoding config: ", 0), 0u) << r.error().Text();
    // The quotes are part of the search, so the path has to appear whole and not as a piece of a
    // longer one.
    EXPECT_NE(r.error().Text().find(std::string("'") + c.key + "'"), std::string::npos) << r.error().Text();
  }
}

TEST_F(ConfigTest, EveryUnconvertibleValueIsReportedByItsPath) {
  auto r = Load(R"({"PluginPath": {"processes": "/p", "shutdown": [1]}, "AgentPath": {"data": "/a"},
                    "brokerDataPath": 7, "retries": "x", "enableSecDescOnNamedPipe": {"a": 1}})");
  ASSERT_FALSE(r.ok());
  // Decoding goes on after a failure and joins the messages with "; ", so one run shows the user
  // the four mistakes together. Nested fields carry their full path. The type names are 'slice'
  // for a JSON list and 'map' for an object.
  EXPECT_EQ(r.error().Text(),
            "error decoding config: 'PluginPath.shutdown' expected type 'string', got unconvertible type 'slice'; "
            "'brokerDataPath' expected a map, got 'int'; "
            "cannot parse 'retries' as int: \"x\" is not an integer; "
            "'enableSecDescOnNamedPipe' expected type 'bool', got unconvertible type 'map'");
}

TEST_F(ConfigTest, EnvironmentOverridesOnlyKeysPresentInTheFile) {
  // The name is HP_ followed by the key's path in capitals, with a dot between levels:
  // PluginPath.processes becomes HP_PLUGINPATH.PROCESSES.
  ASSERT_TRUE(util::SetEnv("HP_LOGLEVEL", "TRACE").ok());
  ASSERT_TRUE(util::SetEnv("HP_PLUGINPATH.PROCESSES", "/env/proc").ok());
  ASSERT_TRUE(util::SetEnv("HP_BROADCASTINTERVAL.INVENTORYINFO", "1m").ok());
  ASSERT_TRUE(util::SetEnv("HP_CONNECTIONTIMEOUT", "45").ok());
  auto cfg = Load(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "logLevel": "INFO",
                      "broadcastInterval": {"inventoryinfo": "15m"}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg.value().LogLevel, "TRACE");
  EXPECT_EQ(cfg.value().PluginPath.Processes, "/env/proc");
  EXPECT_EQ(cfg.value().BroadcastInterval.at("inventoryinfo").text(), "1m");
  EXPECT_EQ(cfg.value().ConnectionTimeout, 0);  // absent from the file: not introduced

  // The variables are still set for this second load. With logLevel and broadcastInterval absent
  // from the file, the environment must not bring them in.
  KeyStore::Global().Reset();
  cfg = Load(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.value().LogLevel, "");
  EXPECT_TRUE(cfg.value().BroadcastInterval.empty());
}

TEST_F(ConfigTest, EmptyEnvironmentValueCountsAsNotSet) {
  // If an empty value counted as an override, it would wipe out the INFO from the file.
  ASSERT_TRUE(util::SetEnv("HP_LOGLEVEL", "").ok());
  auto cfg = Load(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "logLevel": "INFO"})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg.value().LogLevel, "INFO");
}

TEST_F(ConfigTest, EnvironmentValueIsConvertedAndCanFailDecoding) {
  // The file's 30 is valid, but the override takes its place before decoding. The text "soon" then
  // fails the integer conversion, and the error names the configuration key and not the variable.
  ASSERT_TRUE(util::SetEnv("HP_CONNECTIONTIMEOUT", "soon").ok());
  auto r = Load(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "connectionTimeout": 30})");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("'connectionTimeout'"), std::string::npos) << r.error().Text();
}

TEST_F(ConfigTest, LaterDuplicateKeyInAnotherCaseWins) {
  // Both spellings fold to one key, so the second value replaces the first and no duplicate is
  // reported.
  auto cfg = Load(R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "logLevel": "INFO",
                      "LOGLEVEL": "WARN"})");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg.value().LogLevel, "WARN");
}

TEST_F(ConfigTest, AFailedReadKeepsTheStoreAsItWas) {
  auto cfg = Load(kMinimal);
  ASSERT_TRUE(cfg.ok());
  Config again;
  // The text fails to parse, so it must not reach the store. A store cleared before parsing would
  // make the load below fail for want of PluginPath.
  EXPECT_FALSE(again.LoadConfig(Write("{not json", "broken.json")).ok());
  // The store still holds the earlier file: an empty path decodes it again.
  Config from_store;
  EXPECT_TRUE(from_store.LoadConfig("").ok());
  EXPECT_EQ(from_store.PluginPath.Processes, "/proc");
}

TEST_F(ConfigTest, OnlyARegularFileOfAtMostFourMiBIsReadAtStartAndAtReload) {
  // A valid file padded with blanks to a given size.
  auto padded = [&](std::size_t size, const char* name) {
    // Blanks after the closing brace are valid JSON, so only the size differs from the minimal
    // file. The size asked for must not be below the length of that text, or resize would cut it
    // off.
    std::string text = kMinimal;
    text.resize(size, ' ');
    return Write(text, name);
  };
  EXPECT_EQ(kMaxConfigFileBytes, 4u << 20);
  const std::string at_limit = padded(kMaxConfigFileBytes, "at_limit.json");
  const std::string over = padded(kMaxConfigFileBytes + 1, "over.json");
  const std::string folder = (dir_ / "folder.json").string();
  // A directory with a file's name: the path exists, so this is refused for its kind and not as
  // missing.
  fs::create_directories(folder);
  struct Case {
    std::string path;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {at_limit, ""},
      {over, "read " + over + ": file larger than 4194304 bytes"},
      {folder, "read " + folder + ": not a regular file"},
  };
  for (const Case& c : cases) {
    // Gives the store a known "/before" for each case, so that afterwards it is clear whether the
    // load replaced it.
    ASSERT_TRUE(Load(R"({"PluginPath": {"processes": "/before"}, "AgentPath": {"data": "/a"}})").ok());
    Config cfg;
    // The same path goes through both entry points, first LoadConfig and then the reload, which
    // must accept the same files and give the same error text.
    const Error err = cfg.LoadConfig(c.path);  // start-up
    SetStoredConfigPath(c.path);
    const Result<Config> reloaded = LoadStoredConfig();  // reload
    // Cleared before the checks, so that a failed ASSERT, which leaves the test at once, cannot
    // leave this path set for other tests.
    SetStoredConfigPath("");
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << err.Text();
      ASSERT_TRUE(reloaded.ok()) << reloaded.error().Text();
      // "/proc" comes from the padded file, so the reload really replaced "/before".
      EXPECT_EQ(reloaded->PluginPath.Processes, "/proc");
      continue;
    }
    EXPECT_EQ(err.Text(), c.error);
    ASSERT_FALSE(reloaded.ok());
    EXPECT_EQ(reloaded.error().Text(), c.error);
    Config from_store;  // the earlier file is still in the store
    EXPECT_TRUE(from_store.LoadConfig("").ok());
    EXPECT_EQ(from_store.PluginPath.Processes, "/before") << c.path;
  }
}

TEST_F(ConfigTest, AbsurdNestingIsAParseErrorAndKeepsTheStore) {
  // Builds a valid file whose "deep" member holds the given number of levels around a 1, opened
  // and closed equally often, so that depth is the only possible complaint.
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text = R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "deep": )";
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text + "}";
  };
  // The top-level object is level 1: "deep" may hold kMaxNesting - 1 more levels.
  auto at_limit = Load(nested(kMaxNesting - 1, "[", "]").c_str());
  // 255 levels inside the top-level object make 256, the greatest depth allowed.
  EXPECT_TRUE(at_limit.ok()) << at_limit.error().Text();
  // Brackets inside strings do not count.
  auto quoted = Load((R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"}, "x": ")" +
                      std::string(1000, '{') + R"(\"["})").c_str());
  // The string holds 1000 braces and then an escaped quote followed by '['. A scan that took the
  // escaped quote for the end of the string would count that bracket and misread what comes after
  // it.
  EXPECT_TRUE(quoted.ok()) << quoted.error().Text();

  // Puts "/proc" into the store as the content to look for after the failures, since the load
  // above left "/p" there.
  ASSERT_TRUE(Load(kMinimal).ok());
  // The first text is one level too deep, 257 in all. The second has 50000 objects at six bytes
  // each, about 300 KB, which is far below the file limit, so nesting is what stops it.
  for (const auto& text : {nested(kMaxNesting, "[", "]"), nested(50000, R"({"a":)", "}")}) {
    Config c;
    const std::string path = Write(text, "deep.json");
    const Error err = c.LoadConfig(path);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Text(), "While parsing config: arrays and objects are nested deeper than 256 levels (in " + path + ")");
  }
  Config from_store;  // the earlier file is still in the store
  EXPECT_TRUE(from_store.LoadConfig("").ok());
  EXPECT_EQ(from_store.PluginPath.Processes, "/proc");
}

TEST_F(ConfigTest, StoredConfigReloadReadsTheFileAgainWithoutArguments) {
  const std::string path = Write(kFull);
  SetStoredConfigPath(path);
  EXPECT_EQ(StoredConfigPath(), path);
  auto first = LoadStoredConfig();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first.value().InputPipe, "\\\\.\\pipe\\in");

  // Write uses the same default name, so this overwrites the file behind the stored path, and the
  // reload needs no new path to see the change.
  Write(R"({"PluginPath": {"processes": "/p2"}, "AgentPath": {"data": "/a"}, "inputPipe": "changed"})");
  auto second = LoadStoredConfig();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().PluginPath.Processes, "/p2");
  EXPECT_EQ(second.value().InputPipe, "changed");
  EXPECT_EQ(second.value().LogLevel, "");  // a fresh record: nothing carried over

  // With the file gone the reload fails; it does not fall back on the settings loaded before.
  fs::remove(path);
  auto third = LoadStoredConfig();
  EXPECT_FALSE(third.ok());

  // The function value is replaceable.
  LoadStoredConfigFunc saved = LoadStoredConfig;
  // LoadStoredConfig is a variable holding a function, which lets callers be tested without a
  // file. It is shared by the whole process, so the saved value has to go back before the test
  // ends.
  LoadStoredConfig = [] { return Result<Config>(Error("stub")); };
  EXPECT_EQ(LoadStoredConfig().error().Text(), "stub");
  LoadStoredConfig = saved;
  SetStoredConfigPath("");
}

TEST_F(ConfigTest, PlusVFormatWritesEveryFieldWithItsName) {
  auto cfg = Load(kFull);
  ASSERT_TRUE(cfg.ok());
  // The names printed are those of the record's fields and not the keys of the file, so
  // "peformance" shows up as Performance and logFilePath as LogFile. The map is written as
  // map[key:value ...] with its lower-cased keys in order.
  EXPECT_EQ(Sprintf("%+v", cfg.value()),
            "{PluginPath:{Processes:/proc VersionInfo:/version HostsInfo:/hosts Shutdown:/shutdown "
            "FailoverInfo:/failover ReloadConfig:/reload Performance:/performance Inventory:/inventory "
            "RelationsInfo:/relations PerformanceCounter:/perfcounter Action:/action} "
            "AgentPath:{Data:/agent/data} "
            "BrokerDataPath:{Hyperv:hv ErrorsPath:errors PerformanceBrokerPath:perf InventoryBrokerPath:inv "
            "RelationsBrokerPath:rel PerformanceCounterBrokerPath:pc Action:act} "
            "BroadcastInterval:map[inventoryinfo:15m performanceinfo:5m] LogLevel:INFO "
            "LogFile:C:\\logs\\hv.log LogMaxFileSize:10 LogKeepOldFiles:3 Repository:repo ServiceName:hyperv "
            "ServiceVersion:1.0 InputPipe:\\\\.\\pipe\\in OutputPipe:\\\\.\\pipe\\out LogPipe:\\\\.\\pipe\\log "
            "ConnectionTimeout:30 Retries:2 Namespace:root EnableSecDescOnNamedPipe:true}");
  // Empty fields are still written, with nothing after the colon, so the layout of the line does
  // not depend on which settings are present.
  EXPECT_EQ(Sprintf("%+v", Config{}),
            "{PluginPath:{Processes: VersionInfo: HostsInfo: Shutdown: FailoverInfo: ReloadConfig: Performance: "
            "Inventory: RelationsInfo: PerformanceCounter: Action:} AgentPath:{Data:} BrokerDataPath:{Hyperv: "
            "ErrorsPath: PerformanceBrokerPath: InventoryBrokerPath: RelationsBrokerPath: "
            "PerformanceCounterBrokerPath: Action:} BroadcastInterval:map[] LogLevel: LogFile: LogMaxFileSize:0 "
            "LogKeepOldFiles:0 Repository: ServiceName: ServiceVersion: InputPipe: OutputPipe: LogPipe: "
            "ConnectionTimeout:0 Retries:0 Namespace: EnableSecDescOnNamedPipe:false}");
  Config small;
  small.AgentPath.Data = "/a";
  small.LogMaxFileSize = 5;
  // Without the plus sign only the values are written, and the braces stay.
  EXPECT_EQ(Sprintf("%v", small.AgentPath), "{/a}");
}

TEST(CollectionMode, PerVmOnlyWhenNamed) {
  struct Case {
    const char* text;
    CollectionMode want;
  };
  // The match ignores case but is otherwise exact: "per-vm" with its hyphen falls back to bulk,
  // just as an empty text does, and no error is raised for an unknown word.
  for (const Case& c : {Case{"perVM", CollectionMode::kPerVM}, Case{"PERVM", CollectionMode::kPerVM},
                        Case{"bulk", CollectionMode::kBulk}, Case{"", CollectionMode::kBulk},
                        Case{"per-vm", CollectionMode::kBulk}}) {
    EXPECT_EQ(CollectionModeOf(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace hv::config
