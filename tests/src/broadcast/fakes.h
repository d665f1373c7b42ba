// Test doubles for the broadcasters: a record, services, an agent client that records
// every post, and a log that tests can wait on.
#pragma once

#include <any>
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
#include "src/broadcast/sources.h"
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

// What a fake service answers.
class Answer {
 public:
  explicit Answer(FakeReport report) : report_(std::move(report)) {}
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
  Result<Record> Next() {
    ++calls;
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    --waiting_;
    if (!error_.empty()) return Error(error_);
    return Record(report_);
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  FakeReport report_;
  std::string error_;
};

class FakeInventory final : public InventorySource, public Answer {
 public:
  using Answer::Answer;
  Result<Record> Fetch() override { return Next(); }
};
class FakeRelations final : public RelationsSource, public Answer {
 public:
  using Answer::Answer;
  Result<Record> Fetch() override { return Next(); }
};
class FakePerformance final : public PerformanceSource, public Answer {
 public:
  using Answer::Answer;
  Result<Record> PerformanceSummary() override { return Next(); }
};
class FakeCounters final : public PerformanceCounterSource, public Answer {
 public:
  using Answer::Answer;
  std::string config_error;
  Error config_failure;  // when set, reading the counter file fails with this error
  std::string seen_config;
  Result<std::any> GetPerformanceCounterConfig() override {
    if (!config_error.empty()) return Error(config_error);
    if (!config_failure.ok()) return config_failure;
    return std::any(std::string("counters.json"));
  }
  Result<Record> PerformanceCounterSummary(const std::any& counter_config) override {
    seen_config = std::any_cast<std::string>(counter_config);
    return Next();
  }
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
