/*
 * Checks how the performance counter configuration is loaded from a JSON file, and which error
 * code each kind of bad input yields. The fixture gives a test its own folder; the test writes the
 * counter file there, and the service finds it because the executable path it is given lies in
 * that folder. Failures are compared both by their text and by the code of the exception held in
 * the Error. A last table, which needs no files, covers how an executable path is cut down to its
 * folder under Windows and POSIX rules.
 */
#include "src/config/perf_cfg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/exception/exception.h"

namespace hv::config {
namespace {

namespace fs = std::filesystem;

class PerfCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the folder name keeps the tests of this fixture out of each other's files.
    dir_ = fs::temp_directory_path() / ("perfcfg-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& content) { std::ofstream(dir_ / std::string(kPerformanceCounterFile)) << content; }
  Result<model::PerformanceCounterConfig> Read() {
    // The executable itself is never created: only the folder part of its path matters.
    return NewPerfCfgService([this] { return (dir_ / "hyperv-plugin").string(); })->GetPerformanceCounterConfig();
  }
  // An error that holds no exception comes back as a marked text, so a failed comparison shows
  // what was returned instead of crashing on a null pointer.
  static std::string Code(const Error& err) {
    auto* e = err.As<exception::Exception>();
    return e ? e->GetErrorCode() : "not an exception: " + err.Text();
  }

  fs::path dir_;
};

TEST_F(PerfCfgTest, ErrorCodes) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* code;
  };
  // Blank text, or text that opens with a closing bracket, counts as no stream at all; bad syntax
  // and wrong types fail later, in deserializing. The 100000 nested brackets must end in an error,
  // not in an exhausted stack. The huge case is valid JSON of 5 * 1048576 + 8 = 5242888 bytes, so
  // its refusal comes from reading and not from parsing.
  const Case cases[] = {
      {"no file", std::nullopt, "JSONFileNotFound"},
      {"empty", "", "JSONInvalidStream"},
      {"blank", " \n\t", "JSONInvalidStream"},
      {"only }", "}", "JSONInvalidStream"},
      {"only ]", "  ]", "JSONInvalidStream"},
      {"an array", "[]", "JSONFailedToDeserialize"},
      {"bad syntax", "{\"performancePaths\": [", "JSONFailedToDeserialize"},
      {"wrong type of list", R"({"performancePaths": {"a": 1}})", "JSONFailedToDeserialize"},
      {"wrong type of text", R"({"performancePaths": [{"path": {"object": 5}}]})", "JSONFailedToDeserialize"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "JSONFailedToDeserialize"},
      {"deep nesting in an object", "{\"a\":" + std::string(100000, '['), "JSONFailedToDeserialize"},
      {"huge", "{\"x\":\"" + std::string(5 << 20, 'a') + "\"}", "JSONInvalidFilePathOrUnableToRead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case wrote, so a case without content meets no file wherever it
    // stands in the table.
    fs::remove(dir_ / std::string(kPerformanceCounterFile));
    if (c.content) Write(*c.content);
    Result<model::PerformanceCounterConfig> cfg = Read();
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().Text(), c.code);
    EXPECT_EQ(Code(cfg.error()), c.code);
  }
}

TEST_F(PerfCfgTest, ReadsEntriesWithKeysInAnyCaseAndIgnoresWhatFollows) {
  // Reading stops after the first complete JSON value, so the text after the closing brace does no
  // harm.
  Write(R"( {"PerformancePaths": [
      {"type": "t", "path": {"Object": "Processor", "COUNTER": "% Processor Time", "instance": "*", "datatype": "float"}},
      {"path": {"object": "Memory", "counter": "Available MBytes"}, "extra": [1, 2]},
      null
    ]} trailing garbage that is never read {)");
  Result<model::PerformanceCounterConfig> cfg = Read();
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  // The null in the list still counts as an entry, hence three and not two.
  ASSERT_EQ(cfg->PerformancePaths.size(), 3u);
  EXPECT_EQ(cfg->PerformancePaths[0].Type, "t");
  EXPECT_EQ(cfg->PerformancePaths[0].Path.Object, "Processor");
  EXPECT_EQ(cfg->PerformancePaths[0].Path.Counter, "% Processor Time");
  EXPECT_EQ(cfg->PerformancePaths[0].Path.DataType, "float");
  EXPECT_EQ(cfg->PerformancePaths[1].Path.DataType, "");
  EXPECT_EQ(cfg->PerformancePaths[1].Path.Instance, "");

  // Opening the stream again truncates the file. An object without the list is valid and gives an
  // empty configuration, unlike an empty file.
  Write("{}");
  cfg = Read();
  ASSERT_TRUE(cfg.ok());
  EXPECT_TRUE(cfg->PerformancePaths.empty());
}

TEST_F(PerfCfgTest, TheReaderRefusesAMissingTargetAndAnEmptyPath) {
  Write("{}");
  auto reader = json::FactoryJSONImpl().GetDeserializerJSON();
  // The file exists and is valid here, so the null target alone causes the refusal.
  EXPECT_EQ(reader->ReadFile(nullptr, (dir_ / std::string(kPerformanceCounterFile)).string()).Text(), "JSONNotAPointerOrNil");
  model::PerformanceCounterConfig cfg;
  json::Into<model::PerformanceCounterConfig> target(cfg);
  EXPECT_EQ(reader->ReadFile(&target, "").Text(), "JSONEmptyFilePath");
  // The cause travels as the inner error.
  Error missing = reader->ReadFile(&target, (dir_ / "nope" / "x.json").string());
  ASSERT_NE(missing.As<exception::Exception>(), nullptr);
  EXPECT_EQ(missing.Text(), "JSONFileNotFound");
  // GetInnerError returns an Error, so "not ok" means that a cause is present.
  EXPECT_FALSE(missing.As<exception::Exception>()->GetInnerError().ok());
}

TEST(ExecutableFolderTest, TheFolderKeepsTheSeparatorOfARoot) {
  struct Case {
    const char* path;
    bool windows_paths;
    const char* folder;
  };
  // Under Windows rules the last separator of either kind ends the folder: "C:\a/b.exe" gives
  // "C:\a". It is kept only when cutting it would change a root, so "C:\plugin.exe" gives "C:\".
  // Under POSIX rules a backslash is an ordinary character of a name.
  const Case cases[] = {
      {"C:\\plugin.exe", true, "C:\\"},  // not "C:", drive C's current folder
      {"C:/plugin.exe", true, "C:/"},
      {"c:\\a\\b.exe", true, "c:\\a"},
      {"C:\\a/b.exe", true, "C:\\a"},
      {"C:plugin.exe", true, "C:"},
      {"\\plugin.exe", true, "\\"},
      {"\\\\server\\share\\p.exe", true, "\\\\server\\share"},
      {"\\\\?\\C:\\plugin.exe", true, "\\\\?\\C:\\"},
      {"\\\\?\\C:\\hv\\plugin.exe", true, "\\\\?\\C:\\hv"},
      {"plugin.exe", true, "."},
      {"bin\\plugin.exe", true, "bin"},
      {"/plugin", false, "/"},
      {"/opt/hv/plugin", false, "/opt/hv"},
      {"bin/plugin", false, "bin"},
      {"plugin", false, "."},
      {"C:\\plugin.exe", false, "."},  // one file name on POSIX
      {"C:/plugin", false, "C:"},      // a folder named "C:"
  };
  // The rules are chosen by argument, so both sets are checked on whichever system runs the test.
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutableFolder(c.path, c.windows_paths), c.folder) << c.path << (c.windows_paths ? " (Windows)" : "");
  }
}

}  // namespace
}  // namespace hv::config
