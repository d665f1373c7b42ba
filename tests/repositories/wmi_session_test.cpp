/*
 * Checks the shared WMI session, which lets callers on different threads use a client bound to one
 * thread. OpenWMISessionWith runs a factory on a worker thread, SessionQuery and SessionRead pass
 * queries to that worker and bring back rows or errors, and CloseWMISession destroys the client
 * there. The session is shared by the whole process, so a test that opens it successfully also
 * closes it. The remaining tests check how the guest and iSCSI repositories pass on records and
 * errors.
 */
#include "src/repositories/wmi_session.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "src/repositories/guest_info.h"
#include "src/repositories/iscsi_repo.h"
#include "src/repositories/wmi_queries.h"
#include "tests/repositories/fakes.h"

namespace hv::wmi {
namespace {

// A client that notes the thread it runs on and checks that no two queries overlap.
class ThreadCheckingClient : public QueryClient {
 public:
  // Writes to a variable of the test, which reads it as soon as the open call returns; the factory
  // must have finished by then.
  explicit ThreadCheckingClient(std::thread::id* made_on) { *made_on = std::this_thread::get_id(); }
  Result<std::vector<Row>> Query(std::string_view ns, std::string_view wql) override {
    // exchange returns the previous value, so true means that another query had entered and not
    // yet left.
    if (in_query_.exchange(true)) overlapped_ = true;
    if (std::this_thread::get_id() != worker_) wrong_thread_ = true;
    // Gives other threads a chance to run in the middle of a query, which makes an overlap more
    // likely to show.
    std::this_thread::yield();
    Row row;
    // Echoes the request, so that a caller can tell its own answer from one meant for another
    // thread.
    row.properties.push_back({"Name", Value::String(std::string(ns) + "|" + std::string(wql))});
    in_query_ = false;
    ++served_;
    return std::vector<Row>{row};
  }
  std::thread::id worker_ = std::this_thread::get_id();
  // The counters are static because the session destroys the client before the test reads the last
  // of them. They are not reset, so a second test using this class would start from the old
  // values.
  static inline std::atomic<bool> overlapped_{false};
  static inline std::atomic<bool> wrong_thread_{false};
  static inline std::atomic<int> served_{0};
  static inline std::atomic<int> destroyed_on_worker_{0};
  ~ThreadCheckingClient() override {
    if (std::this_thread::get_id() == worker_) ++destroyed_on_worker_;
  }

 private:
  std::atomic<bool> in_query_{false};
};

TEST(WMISession, ServesEveryCallerOneQueryAtATimeOnItsWorker) {
  std::thread::id made_on;
  ASSERT_TRUE(OpenWMISessionWith([&]() -> Result<std::unique_ptr<QueryClient>> {
    return std::unique_ptr<QueryClient>(std::make_unique<ThreadCheckingClient>(&made_on));
  }).ok());
  EXPECT_NE(made_on, std::this_thread::get_id());

  constexpr int kThreads = 4, kQueries = 50;
  std::vector<std::thread> callers;
  std::atomic<int> right_answers{0};
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([t, &right_answers] {
      for (int i = 0; i < kQueries; ++i) {
        // Unique for each thread and round: thread 2 in round 7 sends "q2-7" and must get back
        // "ns|q2-7". All 4 * 50 = 200 answers have to match.
        std::string wql = "q" + std::to_string(t) + "-" + std::to_string(i);
        auto rows = SessionQuery("ns", wql);
        if (rows.ok() && rows->size() == 1 && (*rows)[0].Find("name")->text == "ns|" + wql) ++right_answers;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right_answers, kThreads * kQueries);
  EXPECT_FALSE(ThreadCheckingClient::overlapped_);
  EXPECT_FALSE(ThreadCheckingClient::wrong_thread_);

  // Repositories made over the session use it.
  auto processes = repositories::NewGuestInfo()->Processes();
  EXPECT_TRUE(processes.error.ok());
  ASSERT_EQ(processes.records.size(), 1u);
  // Nothing stands before the bar because Processes asks in the empty namespace.
  EXPECT_EQ(processes.records[0].Name, "|SELECT * FROM Win32_Process");

  CloseWMISession();
  // Read directly after closing, so CloseWMISession has to wait until the worker has destroyed the
  // client.
  EXPECT_EQ(ThreadCheckingClient::destroyed_on_worker_, 1);
  auto after = SessionQuery("ns", "q");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "the WMI session is not open");
}

// A failed open hands the factory's error back unchanged and leaves no session behind, so there is
// nothing to close.
TEST(WMISession, OpenReportsTheClientFactoryError) {
  Error err = OpenWMISessionWith([]() -> Result<std::unique_ptr<QueryClient>> {
    return Error("CoInitializeEx failed: HRESULT 0x80004005");
  });
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "CoInitializeEx failed: HRESULT 0x80004005");
  EXPECT_FALSE(SessionQuery("", "SELECT * FROM Win32_Process").ok());
}

// An exception that escaped the worker's thread function would end the process. It has to come
// back as the error of the query that raised it, with the exception's text at the end.
TEST(WMISession, AFaultInsideAQueryBecomesThatQuerysError) {
  class Throwing : public QueryClient {
   public:
    Result<std::vector<Row>> Query(std::string_view, std::string_view wql) override {
      if (wql == "boom") throw std::runtime_error("bad row");
      return std::vector<Row>{};
    }
  };
  ASSERT_TRUE(OpenWMISessionWith([]() -> Result<std::unique_ptr<QueryClient>> {
    return std::unique_ptr<QueryClient>(std::make_unique<Throwing>());
  }).ok());
  auto bad = SessionQuery("", "boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "WMI query failed; error bad row");
  EXPECT_TRUE(SessionQuery("", "fine").ok());  // the worker lives on
  CloseWMISession();
}

TEST(GuestInfo, ProcessesPassesTheClientErrorUnchanged) {
  auto client = std::make_shared<testing::FakeQueryClient>();
  auto result = repositories::NewGuestInfoWithClient(client)->Processes();
  ASSERT_FALSE(result.error.ok());
  // The text ends in a blank because the namespace put after it is empty.
  EXPECT_EQ(result.error.Text(), "no such namespace ");
  ASSERT_EQ(client->calls.size(), 1u);  // no fallback run
  EXPECT_EQ(client->calls[0], (testing::FakeQueryClient::Call{"", std::string(repositories::wql::kProcesses.format)}));
}

// Rows read before a failure cross the session with the failure, and the processes read
// before it stay in the list.
TEST(WMISession, RowsReadBeforeAFailureReachTheCaller) {
  ASSERT_TRUE(OpenWMISessionWith([]() -> Result<std::unique_ptr<QueryClient>> {
    auto client = std::make_unique<testing::FakeQueryClient>();
    // Scripts a query that yields two rows and then breaks off, unlike a query that fails at the
    // start.
    client->FailWhileReading("", std::string(repositories::wql::kProcesses.format),
                             {testing::MakeRow({{"Name", Value::String("a.exe")}}),
                              testing::MakeRow({{"Name", Value::String("b.exe")}})},
                             Error("enumeration broke"));
    return std::unique_ptr<QueryClient>(std::move(client));
  }).ok());
  QueryRows read = SessionRead("", repositories::wql::kProcesses.format);
  // Set when the failure came after reading had begun, which tells the caller that the rows are a
  // partial result.
  EXPECT_TRUE(read.reading);
  EXPECT_EQ(read.rows.size(), 2u);
  EXPECT_EQ(read.error.Text(), "enumeration broke");
  // SessionQuery returns either rows or an error, so the same partial read is a plain failure
  // here.
  EXPECT_FALSE(SessionQuery("", repositories::wql::kProcesses.format).ok());

  auto processes = repositories::NewGuestInfo()->Processes();
  EXPECT_EQ(processes.error.Text(), "enumeration broke");
  ASSERT_EQ(processes.records.size(), 2u);
  EXPECT_EQ(processes.records[1].Name, "b.exe");
  CloseWMISession();
}

class FakeDiscovery : public iscsi::Discovery {
 public:
  Result<std::vector<entities::ISCSITargetMapping>> ActiveTargetMappings() override {
    if (fail) return Error("status 1");
    return std::vector<entities::ISCSITargetMapping>{{"iqn.t1", {1, 2}}};
  }
  Result<std::vector<entities::ISCSIDevice>> DevicesForSession(const entities::ISCSISessionID& s) override {
    if (fail) return Error("status 2");
    // Puts the second half of the session id into the path: the id {1, 2} gives a device name
    // ending in "#2", which shows that the id reached the discovery.
    return std::vector<entities::ISCSIDevice>{{"iqn.t1", "\\\\?\\scsi#disk&ven#" + std::to_string(s.AdapterSpecific)}};
  }
  bool fail = false;
};

TEST(ISCSIRepo, PassesMappingsDevicesAndErrors) {
  // The test keeps its own shared pointer, so it can switch the discovery to failing after the
  // repository was made.
  auto discovery = std::make_shared<FakeDiscovery>();
  auto repo = repositories::NewISCSIRepoWithDiscovery(std::make_shared<testing::RecordingLog>(), "t", discovery);
  auto targets = repo->GetISCITarget();
  EXPECT_TRUE(targets.error.ok());
  EXPECT_EQ(targets.records, (std::vector<entities::ISCSITargetMapping>{{"iqn.t1", {1, 2}}}));
  auto devices = repo->GetISCITargetDevices({1, 2});
  EXPECT_EQ(devices.records.at(0).Device, "\\\\?\\scsi#disk&ven#2");
  discovery->fail = true;
  targets = repo->GetISCITarget();
  EXPECT_EQ(targets.error.Text(), "status 1");
  // The failed call returns a new result without records; the mappings from the earlier call are
  // not kept.
  EXPECT_TRUE(targets.records.empty());
  devices = repo->GetISCITargetDevices({1, 2});
  EXPECT_EQ(devices.error.Text(), "status 2");
  EXPECT_TRUE(devices.records.empty());
}

}  // namespace
}  // namespace hv::wmi
