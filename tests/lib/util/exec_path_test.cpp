/*
 * Checks how LookPath turns a program name into a file by way of the folders in PATH. The fixture
 * gives each test its own folder tree with two subfolders; MakeFile fills them, and PathOverride
 * points PATH at them until the end of the scope. The tests then compare the file found, or the
 * error text, with what the order and kind of the PATH entries call for. The list separator, the
 * error suffix and one of the tests depend on the platform.
 */
#include "lib/util/exec_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/util/env.h"

namespace hv::util {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kListSep = ';';
constexpr const char* kNotFoundSuffix = "executable file not found in %PATH%";
#else
constexpr char kListSep = ':';
constexpr const char* kNotFoundSuffix = "executable file not found in $PATH";
#endif

// Sets PATH for one test and puts it back afterwards.
class PathOverride {
 public:
  // The old value is read in the initializer list, before the body overwrites PATH.
  explicit PathOverride(const std::string& value) : saved_(LookupEnv("PATH")) { SetEnv("PATH", value).IgnoreError(); }
  ~PathOverride() {
    // An empty saved_ means there was no value to put back, so the variable is removed rather than
    // set to an empty string.
    if (saved_) SetEnv("PATH", *saved_).IgnoreError();
    else UnsetEnv("PATH").IgnoreError();
  }

 private:
  std::optional<std::string> saved_;
};

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("hv_lookpath_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left files under the same name, and a stale
    // a/powershell.exe would change which match comes first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string Dir(const char* name) const { return (root_ / name).string(); }
  fs::path MakeFile(const char* dir, const char* name, bool executable) const {
    fs::path p = root_ / dir / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // permissions change.
    std::ofstream(p) << "stand-in\n";
    auto perms = executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(p, perms);
    return p;
  }

  fs::path root_;
};

TEST_F(LookPathTest, FindsTheFirstMatchInSearchOrder) {
  MakeFile("b", "powershell.exe", true);
  PathOverride path(Dir("a") + kListSep + Dir("b"));
  auto found = LookPath("powershell.exe");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  // Compares the files themselves, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(found.value(), root_ / "b" / "powershell.exe")) << found.value();

  // PATH stays as it was; the new file wins only because its folder is listed earlier.
  MakeFile("a", "powershell.exe", true);
  found = LookPath("powershell.exe");
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(fs::equivalent(found.value(), root_ / "a" / "powershell.exe")) << found.value();
}

TEST_F(LookPathTest, MissingExecutableNamesThePathVariable) {
  PathOverride path(Dir("a") + kListSep + Dir("b"));
  auto found = LookPath("powershell.exe");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(), std::string("exec: \"powershell.exe\": ") + kNotFoundSuffix);
}

TEST_F(LookPathTest, RelativeAndEmptyEntriesAreNotSearched) {
  MakeFile("a", "tool.exe", true);
  fs::path saved = fs::current_path();
  // From root_, the entries "a" and "." name real folders, and a/tool.exe would be found if
  // relative entries were searched.
  fs::current_path(root_);
  PathOverride path(std::string("a") + kListSep + kListSep + ".");
  auto found = LookPath("tool.exe");
  // Put back before TearDown, because Windows does not delete a folder that is a process's current
  // one.
  fs::current_path(saved);
  EXPECT_FALSE(found.ok());
}

TEST_F(LookPathTest, ANameWithAFolderIsCheckedAsItStands) {
  fs::path tool = MakeFile("a", "tool.exe", true);
  // PATH lists only the empty folder b, so a hit cannot come from the search.
  PathOverride path(Dir("b"));
  auto found = LookPath(tool.string());
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found.value(), tool.string());
}

#ifdef _WIN32
TEST_F(LookPathTest, WindowsTriesPathExtExtensions) {
  MakeFile("a", "powershell.exe", true);
  // The entry is wrapped in double quotes, which have to be taken off before the folder can match.
  PathOverride path(std::string("\"") + Dir("a") + "\"");
  auto found = LookPath("powershell");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_TRUE(fs::equivalent(found.value(), root_ / "a" / "powershell.exe")) << found.value();
}
#else
TEST_F(LookPathTest, PosixSkipsFilesWithoutExecuteBit) {
  // This file comes first in PATH but has only read and write permission, so the search must go on
  // to b.
  MakeFile("a", "powershell.exe", false);
  MakeFile("b", "powershell.exe", true);
  PathOverride path(Dir("a") + kListSep + Dir("b"));
  auto found = LookPath("powershell.exe");
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found.value(), Dir("b") + "/powershell.exe");
}
#endif

}  // namespace
}  // namespace hv::util
