/*
 * Tests start-up from the argument list to the finished state, first in its parts and then through
 * StartUp. Arguments become a table of numbered positions, the table overwrites fields of the
 * loaded configuration, and separate root and reload contexts are made, both cancelled by an
 * interrupt. The key store, the stored configuration path and the interrupt registrations belong
 * to the whole process, so the tests reset them or compare with a count taken beforehand.
 * Configuration errors end the process, so those cases run as death tests in a child process.
 */
#include "src/cmd/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lib/runtime/signal/interrupt.h"
#include "src/config/key_store.h"

namespace hv::cmd {
namespace {

namespace fs = std::filesystem;

// The table holds keys 1 to 5 whatever the length of the list, so readers need no check for a
// missing key. With {"plugin.exe", "cfg.json"} key 1 is "cfg.json" and 2 to 5 are empty; the
// program path at index 0 is dropped.
TEST(PrepareArgsTest, PositionsOneToFiveMissingAreEmptyExtraIgnored) {
  struct Case {
    std::vector<std::string> os_args;
    ArgTable want;
  };
  const Case cases[] = {
      {{"plugin.exe"}, {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}}},
      {{"plugin.exe", "cfg.json"}, {{1, "cfg.json"}, {2, ""}, {3, ""}, {4, ""}, {5, ""}}},
      {{"plugin.exe", "c", "l", "i", "o", "p"}, {{1, "c"}, {2, "l"}, {3, "i"}, {4, "o"}, {5, "p"}}},
      {{"plugin.exe", "c", "l", "i", "o", "p", "sixth", "seventh"},
       {{1, "c"}, {2, "l"}, {3, "i"}, {4, "o"}, {5, "p"}}},
      {{}, {{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepareArgs(c.os_args), c.want);
}

// Positions 2 to 5 go to LogFile, InputPipe, OutputPipe and LogPipe in that order. An absent
// argument is bound as an empty string, so it clears a value that was already set; LogLevel has no
// position and is kept.
TEST(BindOSArgsTest, OverwritesThePipeAndLogFieldsUnconditionally) {
  config::Config cfg;
  cfg.LogFile = "file.log";
  cfg.InputPipe = "in";
  cfg.OutputPipe = "out";
  cfg.LogPipe = "log";
  cfg.LogLevel = "INFO";
  bindOSArgs(cfg, prepareArgs({"plugin.exe", "cfg.json"}));
  EXPECT_EQ(cfg.LogFile, "");
  EXPECT_EQ(cfg.InputPipe, "");
  EXPECT_EQ(cfg.OutputPipe, "");
  EXPECT_EQ(cfg.LogPipe, "");
  EXPECT_EQ(cfg.LogLevel, "INFO");
  bindOSArgs(cfg, prepareArgs({"plugin.exe", "cfg.json", "a.log", "\\\\.\\pipe\\in", "\\\\.\\pipe\\out", "lp"}));
  EXPECT_EQ(cfg.LogFile, "a.log");
  EXPECT_EQ(cfg.InputPipe, "\\\\.\\pipe\\in");
  EXPECT_EQ(cfg.OutputPipe, "\\\\.\\pipe\\out");
  EXPECT_EQ(cfg.LogPipe, "lp");
}

TEST(CancelHandlerTest, OneInterruptCancelsBothContextsThenWatchersUnregister) {
  // Other tests may leave watchers registered, so the checks are relative to this count.
  const std::size_t before = runtime::signal::RegisteredCount();
  auto [root, cancel_root] = cancelHandler();
  auto [reload, cancel_reload] = cancelHandler();
  EXPECT_EQ(runtime::signal::RegisteredCount(), before + 2);
  EXPECT_FALSE(root.Done());
  runtime::signal::DispatchInterrupt();
  // Blocks until the watcher has cancelled the context, so the checks after it do not race with
  // that thread.
  root.Wait();
  reload.Wait();
  EXPECT_EQ(root.Err().Text(), "context canceled");
  // Each watcher unregisters after cancelling; wait (bounded) for both to finish.
  for (int i = 0; i < 100000 && runtime::signal::RegisteredCount() != before; ++i) std::this_thread::yield();
  EXPECT_EQ(runtime::signal::RegisteredCount(), before);
}

TEST(CancelHandlerTest, CancelFunctionWorksAndIsIdempotent) {
  auto [ctx, cancel] = cancelHandler();
  cancel();
  cancel();
  EXPECT_TRUE(ctx.Done());
  // The watcher keeps waiting for an interrupt (it is joined at exit); an interrupt now
  // finds the context already cancelled and changes nothing.
  runtime::signal::DispatchInterrupt();
  EXPECT_TRUE(ctx.Done());
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before as well as after, so keys stored by an earlier test in this process cannot
    // affect the load.
    config::KeyStore::Global().Reset();
    path_ = fs::temp_directory_path() / "hv_startup_config.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before StartUp reads it. The "from-file" values make it visible when an argument replaces
    // them.
    std::ofstream(path_) << R"({"PluginPath": {"processes": "/p"}, "AgentPath": {"data": "/a"},
                              "logPipe": "from-file", "inputPipe": "from-file", "logLevel": "INFO"})";
  }
  void TearDown() override {
    fs::remove(path_);
    config::KeyStore::Global().Reset();
    config::SetStoredConfigPath("");
  }
  fs::path path_;
};

TEST_F(StartUpTest, LoadsBindsStoresAndMakesContexts) {
  // Position 3 is "in" and positions 4 and 5 are missing, which shows both a replaced and a
  // cleared pipe field.
  StartupState s = StartUp({"plugin.exe", path_.string(), "file.log", "in"});
  EXPECT_EQ(s.transaction_id.size(), 36u);
  EXPECT_EQ(s.config.PluginPath.Processes, "/p");
  EXPECT_EQ(s.config.LogLevel, "INFO");
  EXPECT_EQ(s.config.LogFile, "file.log");
  EXPECT_EQ(s.config.InputPipe, "in");
  EXPECT_EQ(s.config.OutputPipe, "");
  EXPECT_EQ(s.config.LogPipe, "");  // argument 5 absent: the file's value is overwritten
  EXPECT_EQ(config::StoredConfigPath(), path_.string());
  ASSERT_NE(s.reload_slots, nullptr);
  auto [reload, reload_cancel] = s.reload_slots->Load();
  EXPECT_FALSE(s.ctx.Done());
  EXPECT_FALSE(reload.Done());
  EXPECT_FALSE(reload == s.ctx);
  // The reload context is cancelled first while the root is still live; in the opposite order the
  // test could not show that the root survives a reload.
  reload_cancel();
  EXPECT_TRUE(reload.Done());
  EXPECT_FALSE(s.ctx.Done());  // reload is independent of the root
  s.cancel();
  EXPECT_TRUE(s.ctx.Done());
}

#ifndef _WIN32
TEST_F(StartUpTest, ConfigurationErrorsEndTheProcessWithStatusOne) {
  // This style runs the test program again for each child instead of continuing from a fork, which
  // matters because watcher threads may be running. The child goes through SetUp itself and writes
  // the configuration file again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartUp({"plugin.exe"}), ::testing::ExitedWithCode(1), "missing config parameter: PluginPath");
  EXPECT_EXIT(StartUp({"plugin.exe", (path_.parent_path() / "hv_absent.json").string()}),
              ::testing::ExitedWithCode(1), "open .*hv_absent.json: ");
  // Not a regular file: refused at once (the alarm only ends a start-up that would wait for a
  // FIFO's writer, which then fails the test by the signal).
  const fs::path fifo = path_.parent_path() / ("hv_startup_fifo_" + std::to_string(::getpid()));
  // Clears a leftover of the same name, which would make mkfifo fail.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The pattern accepts any digits because the child builds the name from its own process ID, not
  // the parent's.
  EXPECT_EXIT(
      {
        ::alarm(30);
        StartUp({"plugin.exe", fifo.string()});
      },
      ::testing::ExitedWithCode(1), "read .*hv_startup_fifo_[0-9]*: not a regular file");
  // A directory is refused by the same check as the FIFO.
  EXPECT_EXIT(StartUp({"plugin.exe", path_.parent_path().string()}), ::testing::ExitedWithCode(1),
              "read .*: not a regular file");
  fs::remove(fifo);
}
#endif

}  // namespace
}  // namespace hv::cmd
