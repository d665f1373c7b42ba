#include "lib/runtime/logger/queued_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hv::logger {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kHang = 30s;  // hang guard only

// A sink whose writes wait while the gate is shut, as a pipe whose reader stopped reading.
// A write deadline that has passed makes waiting and later writes fail.
class GatedSink final : public QueueSink {
 public:
  Error Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    ++in_write_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || DeadlinePassed(); });
    --in_write_;
    if (DeadlinePassed()) return Error("i/o timeout");
    written_.emplace_back(data);
    cv_.notify_all();
    return Error();
  }
  Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return Error();
  }
  void SetWriteDeadline(SteadyClock::time_point deadline) override {
    std::lock_guard lock(mu_);
    deadline_ = deadline;
    cv_.notify_all();
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitInWrite() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHang, [&] { return in_write_ > 0; });
  }
  bool WaitClosed() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHang, [&] { return closed_; });
  }
  std::vector<std::string> written() const {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  bool DeadlinePassed() const { return deadline_ && SteadyClock::now() >= *deadline_; }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool closed_ = false;
  int in_write_ = 0;
  std::optional<SteadyClock::time_point> deadline_;
  std::vector<std::string> written_;
};

std::string Notice(std::uint64_t n) { return "dropped " + std::to_string(n) + "\n"; }

TEST(QueuedWriter, RecordsBeyondTheLimitsAreDroppedAndReportedOnceTheSinkDrains) {
  struct Case {
    const char* name;
    QueueLimits limits;
    std::vector<std::string> records;  // written while the sink is blocked
    std::size_t kept;                  // how many of them are queued
  };
  const std::vector<Case> cases = {
      {"record limit", {3, 1000}, std::vector<std::string>(10, "0123456789"), 3},
      {"byte limit", {100, 25}, std::vector<std::string>(10, "0123456789"), 2},
      {"a record larger than the byte limit enters an empty queue only", {100, 5},
       {"0123456789", "0123456789", "x"}, 1},
      // Once dropping, a record that would fit is dropped too: the gap stays one gap.
      {"dropping lasts until the queue is empty", {100, 12}, {"0123456789", "0123456789", "x", "y"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<GatedSink>();
    QueuedWriter queue(sink, c.limits, Notice);
    ASSERT_TRUE(queue.Write("in flight").ok());  // taken by the writer thread, which waits in the sink
    ASSERT_TRUE(sink->WaitInWrite());

    std::size_t kept = 0;
    for (const std::string& r : c.records) kept += queue.Write(r).ok() ? 1 : 0;  // never waits for the sink
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(queue.Dropping(), c.records.size() - c.kept);
    EXPECT_FALSE(queue.Flush(SteadyClock::now()));

    sink->Open();
    ASSERT_TRUE(queue.Flush(SteadyClock::now() + kHang));
    std::vector<std::string> expected = {"in flight"};
    expected.insert(expected.end(), c.records.begin(), c.records.begin() + static_cast<std::ptrdiff_t>(c.kept));
    expected.push_back(Notice(c.records.size() - c.kept));
    EXPECT_EQ(sink->written(), expected);

    // Taking records again, with no further notice.
    ASSERT_TRUE(queue.Write("after").ok());
    ASSERT_TRUE(queue.Flush(SteadyClock::now() + kHang));
    expected.push_back("after");
    EXPECT_EQ(sink->written(), expected);
    EXPECT_EQ(queue.Dropping(), 0u);
  }
}

TEST(QueuedWriter, NothingIsDroppedWhileTheSinkKeepsUp) {
  auto sink = std::make_shared<GatedSink>();
  sink->Open();
  QueuedWriter queue(sink, {8, 1000}, Notice);
  std::vector<std::string> expected;
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = 0; i < 8; ++i) {
      expected.push_back(std::to_string(burst) + "." + std::to_string(i));
      ASSERT_TRUE(queue.Write(expected.back()).ok());
    }
    ASSERT_TRUE(queue.Flush(SteadyClock::now() + kHang));
  }
  EXPECT_EQ(sink->written(), expected);  // 80 records through a queue of 8, and no notice
}

TEST(QueuedWriter, CloseGivesUpOnASinkThatDoesNotTakeRecordsAndClosesIt) {
  auto sink = std::make_shared<GatedSink>();
  QueuedWriter queue(sink, {}, Notice);
  ASSERT_TRUE(queue.Write("stuck").ok());
  ASSERT_TRUE(sink->WaitInWrite());
  ASSERT_TRUE(queue.Write("queued").ok());

  queue.Close(0s);  // returns at once; the waiting write fails through the sink's deadline
  EXPECT_FALSE(queue.Write("late").ok());  // lost: the queue is closed
  ASSERT_TRUE(sink->WaitClosed());
  EXPECT_TRUE(queue.Flush(SteadyClock::now() + kHang));  // the writer has ended
  EXPECT_TRUE(sink->written().empty());
}

TEST(QueuedWriter, CloseWritesWhatIsQueuedWhenTheSinkTakesIt) {
  auto sink = std::make_shared<GatedSink>();
  sink->Open();
  {
    QueuedWriter queue(sink, {}, Notice);
    ASSERT_TRUE(queue.Write("a").ok());
    ASSERT_TRUE(queue.Write("b").ok());
    queue.Close(kHang);
    ASSERT_TRUE(sink->WaitClosed());
  }
  EXPECT_EQ(sink->written(), (std::vector<std::string>{"a", "b"}));
}

// Join: the writer thread is joined once Close has let it end, never before Close (it could
// not end, so there is nothing to wait for) and never past the deadline given.
TEST(QueuedWriter, JoinWaitsOnlyForAClosedWriterAndNeverPastItsDeadline) {
  auto sink = std::make_shared<GatedSink>();
  QueuedWriter queue(sink, QueueLimits{}, Notice);
  ASSERT_TRUE(queue.Write("a\n").ok());
  ASSERT_TRUE(sink->WaitInWrite());

  const auto before = SteadyClock::now();
  EXPECT_FALSE(queue.Join(before + kHang));
  EXPECT_LT(SteadyClock::now() - before, kHang / 2) << "Join waited for a writer that was never closed";

  queue.Close(kHang);  // the sink still holds the write: the writer cannot end yet
  EXPECT_FALSE(queue.Join(SteadyClock::now() + 50ms));

  sink->Open();
  EXPECT_TRUE(queue.Join(SteadyClock::now() + kHang));
  EXPECT_TRUE(sink->WaitClosed());
  EXPECT_EQ(sink->written(), std::vector<std::string>{"a\n"});
  EXPECT_TRUE(queue.Join(SteadyClock::now()));  // already joined
}

// A sink that takes every record at once and lets a test wait for a number of them.
class CollectingSink final : public QueueSink {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    written_.emplace_back(data);
    cv_.notify_all();
    return Error();
  }
  Error Close() override { return Error(); }
  void SetWriteDeadline(SteadyClock::time_point) override {}

  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHang, [&] { return written_.size() >= count; });
    return written_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> written_;
};

// Records written under a DeferWake keep their place among the others and are all written,
// whichever of the ways to wake the writer thread comes first.
TEST(QueuedWriter, RecordsWhoseWakeIsDeferredAreWrittenInOrderOnceTheWriterIsWoken) {
  using Wake = std::function<void(QueuedWriter&)>;
  const std::pair<const char*, Wake> cases[] = {
      {"WakeDeferred", [](QueuedWriter&) { WakeDeferred(); }},
      {"Flush", [](QueuedWriter& q) { EXPECT_TRUE(q.Flush(SteadyClock::now() + kHang)); }},
      {"a record without deferral", [](QueuedWriter& q) { EXPECT_TRUE(q.Write("d\n").ok()); }},
      {"Close", [](QueuedWriter& q) { q.Close(kHang); }},
  };
  for (const auto& [name, wake] : cases) {
    SCOPED_TRACE(name);
    auto sink = std::make_shared<CollectingSink>();
    auto queue = std::make_shared<QueuedWriter>(sink, QueueLimits{}, Notice);
    ASSERT_TRUE(queue->Write("a\n").ok());
    ASSERT_TRUE(queue->Flush(SteadyClock::now() + kHang));  // the writer thread now waits for work
    {
      DeferWake defer;
      DeferWake nested;
      ASSERT_TRUE(queue->Write("b\n").ok());
    }
    {
      DeferWake defer;
      ASSERT_TRUE(queue->Write("c\n").ok());
    }
    wake(*queue);
    const std::vector<std::string> all = sink->WaitFor(std::string(name) == "a record without deferral" ? 4 : 3);
    std::vector<std::string> want = {"a\n", "b\n", "c\n"};
    if (all.size() == 4) want.push_back("d\n");
    EXPECT_EQ(all, want);
    WakeDeferred();  // forgets the queue of this case
  }
}

}  // namespace
}  // namespace hv::logger
