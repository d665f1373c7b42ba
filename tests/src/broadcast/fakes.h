// Test doubles for the broadcasters: a record, services, an agent client that records
// every post, and a log that tests can wait on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/runtime/logger/log.h"
#include "lib/context/clock.h"
#include "lib/util/format.h"
#include "src/broadcast/reports.h"
#include "src/util/agent/client.h"
#include "tests/support/recording_log.h"

namespace hv::broadcast::testing {

// Generous safety net for waits on other threads; never a timing expectation.
inline constexpr std::chrono::seconds kHang{30};

struct FakeReport {
  std::string Name;
  int Count = 0;
};
inline void WriteJSON(json::Writer& w, const FakeReport& r) {
  w.BeginObject();
  w.StringField("name", r.Name);
  w.IntField("count", r.Count);
  w.EndObject();
}
inline void FormatValue(FormatSink& sink, const FakeReport& r) {
  sink.BeginStruct();
  sink.Field("Name", r.Name);
  sink.Field("Count", r.Count);
  sink.EndStruct();
}

// How a fake service answers: with its record, with an error, or held in the middle.
class Answer {
 public:
  void Fail(std::string text) {
    std::lock_guard lock(mu_);
    error_ = std::move(text);
  }
  // From now on a collection waits, once called, until Release() (a pass held in the middle).
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Blocks until a collection waits in Hold (false when that did not happen: hang guard).
  bool WaitUntilHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHang, [&] { return waiting_ > 0; });
  }
  template <class T>
  Result<T> Next(const T& report) {
    ++calls;
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
    if (!error_.empty()) return Error(error_);
    return report;
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  std::string error_;
};

// The body a post of the record carries.
template <class T>
std::string PostedBody(const T& record) {
  return *json::Marshal(record) + "\n";
}

// Each fake answers a record of its service's type that names it in EndpointID.
class FakeInventory final : public inventory::Inventory, public Answer {
 public:
  explicit FakeInventory(std::string name) { report.EndpointID = std::move(name); }
  Result<model::inventory::Inventory> Fetch() override { return Next(report); }
  model::inventory::Inventory report;
};
class FakeRelations final : public relations::Relations, public Answer {
 public:
  explicit FakeRelations(std::string name) { report.EndpointID = std::move(name); }
  Result<relations::Relation> Fetch() override { return Next(report); }
  relations::Relation report;
};
class FakePerformance final : public performance::Performance, public Answer {
 public:
  explicit FakePerformance(std::string name) { report.EndpointID = std::move(name); }
  Result<performance::Virtualization> PerformanceSummary() override { return Next(report); }
  performance::Virtualization report;
};
// The counters and the counter file they read.
class FakeCounters final : public performancecounter::PerformanceCounter, public config::PerfCfgService,
                           public Answer {
 public:
  explicit FakeCounters(std::string name) { report.EndpointID = std::move(name); }
  std::string config_error;
  Error config_failure;  // when set, reading the counter file fails with this error
  std::string seen_config;  // the object of the configuration the summary was given
  Result<model::PerformanceCounterConfig> GetPerformanceCounterConfig() override {
    if (!config_error.empty()) return Error(config_error);
    if (!config_failure.ok()) return config_failure;
    model::PerformanceCounterConfig cfg;
    cfg.PerformancePaths.push_back({"", {"counters.json", "", "", ""}});
    return cfg;
  }
  Result<performancecounter::Performance> PerformanceCounterSummary(
      const model::PerformanceCounterConfig& counter_config) override {
    seen_config = counter_config.PerformancePaths.empty() ? "" : counter_config.PerformancePaths[0].Path.Object;
    return Next(report);
  }
  performancecounter::Performance report;
};

// Records every post with the virtual time it was made at.
class FakeClient final : public agent::Client {
 public:
  struct Post {
    std::string path;
    std::string broker_path;
    std::string body;
    context::Clock::TimePoint at;
  };
  explicit FakeClient(context::Clock* clock = nullptr) : clock_(clock) {}

  std::atomic<int> status{200};
  std::string error;  // set before the loops start: every post fails with it

  Result<protocol::Response> SendRequest(std::string_view path, protocol::Request request,
                                         std::string_view broker_path) override {
    Result<std::string> body = protocol::ReadAll(request.Body.get());
    {
      std::lock_guard lock(mu_);
      posts_.push_back({std::string(path), std::string(broker_path), body.ok() ? *body : std::string(),
                        clock_ ? clock_->Now() : context::Clock::TimePoint()});
    }
    cv_.notify_all();
    if (!error.empty()) return Error(error);
    protocol::Response response;
    response.Status = status.load();
    return response;
  }
  std::vector<Post> posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }
  // Blocks until at least n posts were made; false when that did not happen (hang guard).
  bool WaitForPosts(std::size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHang, [&] { return posts_.size() >= n; });
  }

 private:
  context::Clock* clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Post> posts_;
};

}  // namespace hv::broadcast::testing
