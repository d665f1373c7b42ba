// A counter file that is a FIFO: the request is answered with the reader's error at once,
// however often it is asked, instead of waiting for a writer.
#include "src/handlers/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "lib/context/clock.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/support/recording_log.h"

namespace hv::handlers {
namespace {

TEST(PerformanceCounterHandlerTest, ACounterFileThatIsAFifoIsRefusedAtOnce) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("perfhandler-fifo-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string fifo = (dir / "hyperv_perf_counter_cfg.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  context::FakeClock clock;
  sim::SimPdh pdh(
      pdh::testing::HostFrom(R"({"Memory": {"instances": [], "counters": {"Available MBytes": {"": 2048}}}})"));
  auto log = std::make_shared<testing::RecordingLog>();
  broadcast::ReportServices services;
  services.PerfCntrInfo = performancecounter::NewPerformanceCounter(
      performancecounter::NewPerformanceCounterInfo(log, "txn", std::make_shared<pdh::PerfWinCollect>(pdh, clock)));
  services.PerfCfgService = config::NewPerfCfgService([&] { return (dir / "hyperv-plugin").string(); });
  auto handler = NewReportHandler(*broadcast::FindReportHandler("performancecounter"), services, log, "txn");

  for (int request = 0; request < 3; ++request) {
    // On a thread of its own: a request that waits for a writer (the fault this guards
    // against) is released by opening and closing the FIFO's write end, so the test fails
    // instead of hanging; the bound is only that guard.
    auto answer = std::async(std::launch::async, [&] { return handler->Handle(protocol::Request{}); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the request waits for a writer of " << fifo;
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    Result<protocol::Response> r = answer.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "JSONInvalidFilePathOrUnableToRead");
  }
  EXPECT_THAT(log->messages("ERROR"), ::testing::Each(::testing::StartsWith(
                                          "FailedToReadPerformanceCounterConfig failed to load/read performance "
                                          "counter config; error JSONInvalidFilePathOrUnableToRead")));
  EXPECT_EQ(log->messages("ERROR").size(), 3u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hv::handlers
