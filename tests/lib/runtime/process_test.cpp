/*
 * Checks what the running program reports about itself and its machine, and how a folder and a
 * file name are joined. The first two tests read the real process, so they compare answers with
 * each other instead of with fixed texts.
 */
#include "lib/runtime/util/process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/runtime/logger/rotating_file.h"

namespace hv::runtime {
namespace {

TEST(Process, NameAndFolderComeFromTheExecutablePath) {
  const auto& args = ProcessArgs();
  ASSERT_FALSE(args.empty());
  const std::string name = ProcessName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
  EXPECT_TRUE(args[0].ends_with(name)) << args[0];
  EXPECT_FALSE(InvocationPath().empty());
  // The test program was started with its full path: folder and name find it again.
  EXPECT_TRUE(std::filesystem::exists(logger::PathFromUtf8(JoinPath(InvocationPath(), name))))
      << JoinPath(InvocationPath(), name);
}

TEST(Process, HostnameIsReadOnceAndKept) {
  // The two calls pass different fallbacks, so an answer that followed its argument would show up
  // as a difference.
  const std::string first = Hostname("fallback-one");
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, "fallback-one");  // the machine's name is readable here
  EXPECT_EQ(Hostname("fallback-two"), first);
}

TEST(Process, JoinPath) {
  const std::string sep(1, PathSeparator());
  struct Case {
    std::string folder, name, expected;
  };
  // A folder already ending in either kind of slash gets no second separator, whatever the
  // platform's own separator is.
  const Case cases[] = {
      {"", "a.log", "a.log"},
      {".", "a.log", "a.log"},
      {"/opt/x", "a.log", "/opt/x" + sep + "a.log"},
      {"/opt/x/", "a.log", "/opt/x/a.log"},
      {"C:\\x\\", "a.log", "C:\\x\\a.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << c.folder;
}

}  // namespace
}  // namespace hv::runtime
