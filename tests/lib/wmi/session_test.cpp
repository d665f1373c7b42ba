/*
 * Checks the WMI session, which runs callers' queries one at a time on a worker thread that owns
 * the client, and its time limits, which replace a worker stuck in a query. The first tests go
 * through the one session shared by the free functions, so a test that opens it also closes it
 * before the next one starts. The time-limit tests open Session objects of their own, mostly over
 * a client that blocks on a Gate until the test opens it. Guest info and iSCSI repository tests
 * check that rows and errors pass through unchanged.
 */
#include "lib/wmi/session.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "src/repositories/guest_info.h"
#include "src/repositories/iscsi_repo.h"
#include "src/repositories/wmi_queries.h"
#include "tests/src/repositories/fakes.h"

namespace hv::wmi {
namespace {

// A client that notes the thread it runs on and checks that no two queries overlap.
class ThreadCheckingClient : public QueryClient {
 public:
  // Runs inside the client factory, so it reports the thread on which the session builds its
  // client.
  explicit ThreadCheckingClient(std::thread::id* made_on) { *made_on = std::this_thread::get_id(); }
  Result<std::vector<Row>> Query(std::string_view ns, std::string_view wql) override {
    // exchange returns the previous value; true means another query was still between this line
    // and the reset below.
    if (in_query_.exchange(true)) overlapped_ = true;
    if (std::this_thread::get_id() != worker_) wrong_thread_ = true;
    // Gives other threads a chance to run while in_query_ is set, which makes an overlap more
    // likely to show.
    std::this_thread::yield();
    // The row repeats the namespace and the query, so a caller can tell its own answer from
    // another caller's.
    Row row = Row::Of({{"Name", Value::String(std::string(ns) + "|" + std::string(wql))}});
    in_query_ = false;
    ++served_;
    return std::vector<Row>{row};
  }
  // Initialized on the constructing thread, so each later query is compared with the thread that
  // made the client.
  std::thread::id worker_ = std::this_thread::get_id();
  // The flags and counters are static because the session owns the client and destroys it, and
  // destroyed_on_worker_ is read after that.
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
  // Filled in by the factory while the session is being opened, and read only after the open call
  // has returned.
  std::thread::id made_on;
  ASSERT_TRUE(OpenWMISessionWith([&]() -> Result<std::unique_ptr<QueryClient>> {
    return std::unique_ptr<QueryClient>(std::make_unique<ThreadCheckingClient>(&made_on));
  }).ok());
  EXPECT_NE(made_on, std::this_thread::get_id());

  constexpr int kThreads = 4, kQueries = 50;
  std::vector<std::thread> callers;
  std::atomic<int> right_answers{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    callers.emplace_back([t, &right_answers] {
      for (int i = 0; i < kQueries; ++i) {
        std::string wql = "q" + std::to_string(t) + "-" + std::to_string(i);
        auto rows = SessionQuery("ns", wql);
        // Each answer must match the caller's own query, so all 200 count only if no replies were
        // mixed up. The column was stored as "Name"; the lookup ignores case.
        if (rows.ok() && rows->size() == 1 && (*rows)[0].Find("name")->text == "ns|" + wql) ++right_answers;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(right_answers, kThreads * kQueries);
  EXPECT_FALSE(ThreadCheckingClient::overlapped_);
  EXPECT_FALSE(ThreadCheckingClient::wrong_thread_);

  // Repositories made over the session use it.
  auto processes = repositories::NewGuestInfo(std::make_shared<wmi::SessionQueryClient>())->Processes();
  EXPECT_TRUE(processes.error.ok());
  ASSERT_EQ(processes.value.size(), 1u);
  // Nothing stands before the bar because Processes asks with an empty namespace.
  EXPECT_EQ(processes.value[0].Name, "|SELECT * FROM Win32_Process");

  CloseWMISession();
  // The client has to be gone by the time the close call returns, and destroyed by the thread that
  // made it.
  EXPECT_EQ(ThreadCheckingClient::destroyed_on_worker_, 1);
  auto after = SessionQuery("ns", "q");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Text(), "the WMI session is not open");
}

TEST(WMISession, OpenReportsTheClientFactoryError) {
  Error err = OpenWMISessionWith([]() -> Result<std::unique_ptr<QueryClient>> {
    return Error("CoInitializeEx failed: HRESULT 0x80004005");
  });
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "CoInitializeEx failed: HRESULT 0x80004005");
  // A failed open leaves no session behind, so there is nothing to close at the end of this test.
  EXPECT_FALSE(SessionQuery("", "SELECT * FROM Win32_Process").ok());
}

TEST(WMISession, AFaultInsideAQueryBecomesThatQuerysError) {
  class Throwing : public QueryClient {
   public:
    Result<std::vector<Row>> Query(std::string_view, std::string_view wql) override {
      // This is thrown on the worker thread, where an exception that nobody catches would end the
      // whole process. The session has to turn it into the error of this one query.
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
  // The fake is given no rows, so it answers with an error of its own, which must arrive letter
  // for letter, trailing blank included.
  auto client = std::make_shared<testing::FakeQueryClient>();
  auto result = repositories::NewGuestInfo(client)->Processes();
  ASSERT_FALSE(result.error.ok());
  EXPECT_EQ(result.error.Text(), "no such namespace ");
  ASSERT_EQ(client->calls.size(), 1u);  // no fallback run
  EXPECT_EQ(client->calls[0], (testing::FakeQueryClient::Call{"", std::string(repositories::wql::kProcesses.format)}));
}

// Rows read before a failure cross the session with the failure, and the processes read
// before it stay in the list.
TEST(WMISession, RowsReadBeforeAFailureReachTheCaller) {
  ASSERT_TRUE(OpenWMISessionWith([]() -> Result<std::unique_ptr<QueryClient>> {
    auto client = std::make_unique<testing::FakeQueryClient>();
    client->FailWhileReading("", std::string(repositories::wql::kProcesses.format),
                             {testing::MakeRow({{"Name", Value::String("a.exe")}}),
                              testing::MakeRow({{"Name", Value::String("b.exe")}})},
                             Error("enumeration broke"));
    return std::unique_ptr<QueryClient>(std::move(client));
  }).ok());
  // SessionRead can return rows and an error together: here both rows arrive along with the
  // failure that ended the reading.
  QueryRows read = SessionRead("", repositories::wql::kProcesses.format);
  EXPECT_TRUE(read.reading);
  EXPECT_EQ(read.value.size(), 2u);
  EXPECT_EQ(read.error.Text(), "enumeration broke");
  // SessionQuery returns either rows or an error, so the same failure leaves its caller without
  // the two rows.
  EXPECT_FALSE(SessionQuery("", repositories::wql::kProcesses.format).ok());

  auto processes = repositories::NewGuestInfo(std::make_shared<wmi::SessionQueryClient>())->Processes();
  EXPECT_EQ(processes.error.Text(), "enumeration broke");
  ASSERT_EQ(processes.value.size(), 2u);
  EXPECT_EQ(processes.value[1].Name, "b.exe");
  CloseWMISession();
}

// Time limits. A client whose query "stuck..." blocks inside the call until the test opens
// the gate, as a hung provider does, and whose other queries answer at once with the
// worker's thread id.
struct Gate {
  // mu guards open. The counters are atomic because the test polls them while worker threads
  // change them.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Counts the clients built. Each worker gets a client of its own, so it also tells how many
  // workers were started.
  std::atomic<int> made{0};
  std::atomic<int> destroyed_on_own_thread{0};
  // Counts the "stuck" queries that got past the gate, whether or not a caller was still waiting.
  std::atomic<int> late_results{0};
  // Counts the "stuck" queries that reached a client; a test waits on it to know that the worker
  // is really blocked.
  std::atomic<int> entered{0};
  void Open() {
    // open changes under the lock, so a waiter that has just seen it false cannot miss the
    // notification.
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class StuckClient : public QueryClient {
 public:
  // The client shares ownership of the gate because an abandoned worker can still be using it
  // after the caller has moved on.
  explicit StuckClient(std::shared_ptr<Gate> gate) : gate_(std::move(gate)), made_on_(std::this_thread::get_id()) {
    ++gate_->made;
  }
  ~StuckClient() override {
    if (std::this_thread::get_id() == made_on_) ++gate_->destroyed_on_own_thread;
  }
  Result<std::vector<Row>> Query(std::string_view, std::string_view wql) override {
    if (wql.substr(0, 5) == "stuck") {
      ++gate_->entered;
      std::unique_lock lock(gate_->mu);
      // The predicate covers spurious wake-ups and a gate that is already open, so a "stuck" query
      // sent after Open returns at once.
      gate_->cv.wait(lock, [&] { return gate_->open; });
      ++gate_->late_results;
    }
    std::ostringstream id;
    id << std::this_thread::get_id();
    return std::vector<Row>{testing::MakeRow({{"Worker", Value::String(id.str())}})};
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::thread::id made_on_;
};

// The options are the time limit of a query and the number of stuck workers at which the session
// refuses further queries. The factory holds its own copy of the gate pointer, since the session
// calls it again for each fresh worker. A failed open gives null, which the tests check before
// they go on.
std::unique_ptr<Session> OpenStuckSession(const std::shared_ptr<Gate>& gate, SessionOptions options) {
  auto session = Session::Open(
      [gate]() -> Result<std::unique_ptr<QueryClient>> { return std::unique_ptr<QueryClient>(std::make_unique<StuckClient>(gate)); },
      options);
  EXPECT_TRUE(session.ok()) << session.error().Text();
  return session.ok() ? std::move(session).value() : nullptr;
}

// Returns the thread id written by the worker that served the query, or an empty string when there
// is no single row to read it from.
std::string WorkerOf(const Result<std::vector<Row>>& rows) {
  if (!rows.ok() || rows->size() != 1) return "";
  return (*rows)[0].Find("Worker")->text;
}

// Waits (bounded) until pred holds; a guard against a hung test, not a timing check.
template <class Pred>
bool Eventually(Pred pred) {
  // At most 1000 waits of 5ms, about five seconds. The last call of pred decides, so a condition
  // met during the final wait still counts.
  for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

TEST(WMISessionTimeLimit, AStuckQueryTimesOutAndTheNextQueryRunsOnAFreshWorker) {
  auto gate = std::make_shared<Gate>();
  auto session = OpenStuckSession(gate, SessionOptions{std::chrono::milliseconds(200), 8});
  ASSERT_NE(session, nullptr);
  const std::string first_worker = WorkerOf(session->Query("root\\virtualization\\v2", "fine"));
  ASSERT_FALSE(first_worker.empty());

  const auto start = std::chrono::steady_clock::now();
  auto stuck = session->Query("root\\virtualization\\v2", "stuck SELECT * FROM Msvm_KvpExchangeComponent");
  // Only the lower bound is checked: the call must not give up before its 200ms are over, while a
  // slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_FALSE(stuck.ok());
  EXPECT_TRUE(IsFailure(stuck.error(), FailureKind::kTimedOut));
  EXPECT_EQ(stuck.error().Text(),
            "WMI query in namespace root\\virtualization\\v2 did not finish within 200ms: "
            "stuck SELECT * FROM Msvm_KvpExchangeComponent");
  EXPECT_EQ(session->StuckWorkers(), 1u);

  // The next query: a new worker with a new client, answering at once.
  auto next = session->Query("root\\virtualization\\v2", "fine");
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_NE(WorkerOf(next), first_worker);
  EXPECT_EQ(gate->made, 2);

  // Queries of the same class while its abandoned run is still stuck fail at once, on no new
  // thread; other classes and namespaces are served.
  for (const char* wql : {"stuck SELECT * FROM Msvm_KvpExchangeComponent",
                          "stuck select GuestExchangeItems from msvm_kvpexchangecomponent where SystemName = 'x'"}) {
    const auto again_start = std::chrono::steady_clock::now();
    // The namespace is in other letter case, and the second query also has another column list and
    // a filter. Both must be refused, so the match is on namespace and class without regard to
    // case, not on the query text.
    auto again = session->Query("ROOT\\virtualization\\v2", wql);
    // 150ms is below the limit of 200ms, so a query that waited for its own timeout would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - again_start, std::chrono::milliseconds(150)) << wql;
    EXPECT_TRUE(IsFailure(again.error(), FailureKind::kTimedOut)) << wql;
  }
  // The same namespace with another class, then the same class in another namespace: both run on
  // the replacement worker without a new one being made.
  EXPECT_TRUE(session->Query("root\\virtualization\\v2", "SELECT * FROM Msvm_ComputerSystem").ok());
  EXPECT_TRUE(session->Query("root\\virtualization", "SELECT * FROM Msvm_KvpExchangeComponent").ok());
  EXPECT_EQ(session->StuckWorkers(), 1u);
  EXPECT_EQ(gate->made, 2);

  // The provider comes back: the late result goes nowhere, the abandoned worker ends and
  // tears its client down on its own thread, and the query may run again.
  gate->Open();
  // Both conditions are polled, because the abandoned worker finishes on its own thread some time
  // after the gate opens.
  ASSERT_TRUE(Eventually([&] { return session->StuckWorkers() == 0 && gate->destroyed_on_own_thread == 1; }));
  // One, because the two refused queries never reached a client.
  EXPECT_EQ(gate->late_results, 1);
  // The gate stays open, so this query no longer blocks; it shows that the refusal ended with the
  // stuck run.
  auto after = session->Query("root\\virtualization\\v2", "stuck SELECT * FROM Msvm_KvpExchangeComponent");
  EXPECT_TRUE(after.ok()) << after.error().Text();
  session.reset();
  // The replacement's client must be torn down on its own thread before reset returns, which
  // brings the count from 1 to 2.
  EXPECT_EQ(gate->destroyed_on_own_thread, 2);
}

TEST(WMISessionTimeLimit, QueriesQueuedBehindAStuckOneAreServedWithTheirOwnDeadline) {
  auto gate = std::make_shared<Gate>();
  auto session = OpenStuckSession(gate, SessionOptions{std::chrono::milliseconds(300), 8});
  ASSERT_NE(session, nullptr);
  auto stuck = std::async(std::launch::async, [&] { return session->Query("", "stuck one"); });
  // Without this wait one of the queries below could reach the worker first, and nothing would be
  // queued behind the stuck one.
  ASSERT_TRUE(Eventually([&] { return gate->entered == 1; }));  // the stuck query is running
  std::vector<std::future<Result<std::vector<Row>>>> queued;
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the call runs on another thread while the loop moves on.
    queued.push_back(std::async(std::launch::async, [&, i] { return session->Query("", "fine " + std::to_string(i)); }));
  }
  EXPECT_TRUE(IsFailure(stuck.get().error(), FailureKind::kTimedOut));
  // These queries wait behind the stuck one until its 300ms are over. That wait must not make them
  // time out, so each has to come back with rows.
  for (auto& q : queued) {
    auto rows = q.get();
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
  }
  // One replacement worker serves all three queued queries.
  EXPECT_EQ(gate->made, 2);
  // Lets the abandoned worker leave the client call, so no thread is still blocked when the test
  // ends.
  gate->Open();
  ASSERT_TRUE(Eventually([&] { return session->StuckWorkers() == 0; }));
}

TEST(WMISessionTimeLimit, TooManyStuckWorkersFailEveryQueryAtOnceUntilOneReturns) {
  auto gate = std::make_shared<Gate>();
  auto session = OpenStuckSession(gate, SessionOptions{std::chrono::milliseconds(100), 2});
  ASSERT_NE(session, nullptr);
  // "stuck a" blocks the first worker and "stuck b" the fresh one, which uses up the two stuck
  // workers the options allow.
  EXPECT_TRUE(IsFailure(session->Query("", "stuck a").error(), FailureKind::kTimedOut));
  EXPECT_TRUE(IsFailure(session->Query("", "stuck b").error(), FailureKind::kTimedOut));
  EXPECT_EQ(session->StuckWorkers(), 2u);
  // At the cap even a harmless query is refused, since serving it would take a third worker while
  // two are still blocked.
  for (const char* wql : {"stuck c", "fine"}) {
    auto refused = session->Query("", wql);
    ASSERT_FALSE(refused.ok()) << wql;
    EXPECT_EQ(refused.error().Text(), "WMI is not answering: 2 queries are still running past their deadline of 100ms");
  }
  EXPECT_EQ(gate->made, 2);  // the first worker and the fresh one for "stuck b"; none for the refused
  gate->Open();
  ASSERT_TRUE(Eventually([&] { return session->StuckWorkers() == 0; }));
  // With no stuck workers left the session serves queries again; the refusal is not permanent.
  EXPECT_TRUE(session->Query("", "fine").ok());
}

// A client that honours the deadline ends the query itself: nothing is abandoned.
TEST(WMISessionTimeLimit, TheClientIsToldTheDeadlineOfEachQuery) {
  // Kept outside the client, which the session owns. Plain fields are enough because the test
  // reads them only after the calls that fill them have returned.
  struct Seen {
    std::vector<std::chrono::milliseconds> limits;
    std::vector<std::chrono::steady_clock::duration> left;
    int made = 0;
  };
  class DeadlineClient : public QueryClient {
   public:
    explicit DeadlineClient(Seen* seen) : seen_(seen) { ++seen_->made; }
    // The session calls this before each query; Query relies on deadline_ and on the last entry of
    // limits being its own.
    void SetQueryDeadline(QueryClock::time_point deadline, std::chrono::milliseconds limit) override {
      deadline_ = deadline;
      seen_->limits.push_back(limit);
    }
    Result<std::vector<Row>> Query(std::string_view ns, std::string_view wql) override {
      seen_->left.push_back(deadline_ - QueryClock::now());
      if (wql == "slow") {
        // Gives up exactly at the deadline and reports the timeout itself. The session has to
        // accept that answer rather than abandon the worker, hence no stuck workers and a single
        // client below.
        std::this_thread::sleep_until(deadline_);
        return QueryTimedOut(ns, wql, seen_->limits.back());
      }
      return std::vector<Row>{};
    }

   private:
    Seen* seen_;
    QueryClock::time_point deadline_{};
  };
  // Declared before the session so that it is destroyed after it, as the client holds a pointer to
  // it.
  Seen seen;
  auto session = Session::Open(
      [&]() -> Result<std::unique_ptr<QueryClient>> { return std::unique_ptr<QueryClient>(std::make_unique<DeadlineClient>(&seen)); },
      SessionOptions{std::chrono::milliseconds(400), 8});
  ASSERT_TRUE(session.ok());
  EXPECT_TRUE((*session)->Query("", "fast").ok());
  auto slow = (*session)->Query("", "slow");
  EXPECT_TRUE(IsFailure(slow.error(), FailureKind::kTimedOut));
  EXPECT_TRUE((*session)->Query("", "fast").ok());
  EXPECT_EQ((*session)->StuckWorkers(), 0u);
  EXPECT_EQ(seen.made, 1);
  ASSERT_EQ(seen.limits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.limits[i], std::chrono::milliseconds(400));
    // The third query starts after the slow one has spent its 400ms, so more than 250ms left shows
    // that each query gets a new deadline. The gap of 150ms allows for slow scheduling; more than
    // 400ms would mean the deadline was set too far ahead.
    EXPECT_GT(seen.left[i], std::chrono::milliseconds(250));
    EXPECT_LE(seen.left[i], std::chrono::milliseconds(400));
  }
}

// Stands in for the iSCSI calls. The test keeps a shared pointer to it and can flip fail after the
// repository has been built.
class FakeDiscovery : public iscsi::Discovery {
 public:
  Result<std::vector<entities::ISCSITargetMapping>> ActiveTargetMappings() override {
    if (fail) return Error("status 1");
    return std::vector<entities::ISCSITargetMapping>{{"iqn.t1", {1, 2}}};
  }
  Result<std::vector<entities::ISCSIDevice>> DevicesForSession(const entities::ISCSISessionID& s) override {
    if (fail) return Error("status 2");
    // The device path ends in the session's AdapterSpecific number, which shows that the id
    // reached this call: {1, 2} gives a path ending in 2.
    return std::vector<entities::ISCSIDevice>{{"iqn.t1", "\\\\?\\scsi#disk&ven#" + std::to_string(s.AdapterSpecific)}};
  }
  bool fail = false;
};

TEST(ISCSIRepo, PassesMappingsDevicesAndErrors) {
  auto discovery = std::make_shared<FakeDiscovery>();
  auto repo = repositories::NewISCSIRepo(std::make_shared<testing::RecordingLog>(), "t", discovery);
  auto targets = repo->GetISCITarget();
  EXPECT_TRUE(targets.error.ok());
  EXPECT_EQ(targets.value, (std::vector<entities::ISCSITargetMapping>{{"iqn.t1", {1, 2}}}));
  auto devices = repo->GetISCITargetDevices({1, 2});
  EXPECT_EQ(devices.value.at(0).Device, "\\\\?\\scsi#disk&ven#2");
  discovery->fail = true;
  targets = repo->GetISCITarget();
  EXPECT_EQ(targets.error.Text(), "status 1");
  // After a failure the list must be empty, without the mappings from the earlier successful call.
  EXPECT_TRUE(targets.value.empty());
  devices = repo->GetISCITargetDevices({1, 2});
  EXPECT_EQ(devices.error.Text(), "status 2");
  EXPECT_TRUE(devices.value.empty());
}

}  // namespace
}  // namespace hv::wmi
