// A configuration path that names a FIFO is refused at once, at start-up and at reload: the
// open does not wait for a writer.
#include "src/config/config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "src/config/key_store.h"

namespace hv::config {
namespace {

namespace fs = std::filesystem;

// Runs a load on a thread of its own. A load that waits for a writer (the fault this guards
// against) is released by opening and closing the FIFO's write end, so the test fails
// instead of hanging; the bound is only that guard.
template <class F>
auto Guarded(const std::string& fifo, F load) {
  auto done = std::async(std::launch::async, load);
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "loading " << fifo << " waits for a writer";
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return done.get();
}

TEST(ConfigFifoTest, AFifoIsNotAConfigurationFile) {
  const fs::path dir = fs::temp_directory_path() / ("hv_config_fifo_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string fifo = (dir / "config.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  KeyStore::Global().Reset();

  const Error started = Guarded(fifo, [&] { return Config().LoadConfig(fifo); });
  EXPECT_EQ(started.Text(), "read " + fifo + ": not a regular file");
  SetStoredConfigPath(fifo);
  const Result<Config> reloaded = Guarded(fifo, [] { return LoadStoredConfig(); });
  SetStoredConfigPath("");
  ASSERT_FALSE(reloaded.ok());
  EXPECT_EQ(reloaded.error().Text(), "read " + fifo + ": not a regular file");

  KeyStore::Global().Reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hv::config
