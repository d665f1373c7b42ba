// A Log that keeps every record in memory, for tests: safe to use from several threads, and a
// test can wait for a record that another thread logs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/logger/log.h"

namespace hv::testing {

class RecordingLog final : public logger::Log {
 public:
  struct Record {
    std::string level;  // the level's name without its padding: "INFO", "ERROR", ...
    std::string txn;
    std::string message;
    bool operator==(const Record&) const = default;
  };

  bool Enabled(const logger::LogLevel&) const override { return true; }
  void Emit(const logger::LogLevel& level, std::string_view txn, std::string_view message,
            const hv::SourceLocation&) override {
    {
      std::lock_guard lock(mu_);
      records_.push_back({std::string(level.name.substr(0, level.name.find(' '))), std::string(txn),
                          std::string(message)});
    }
    cv_.notify_all();
  }
  void SetWriter(std::shared_ptr<io::Writer>) override {}

  // A copy of what was logged so far, in order.
  std::vector<Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }
  // The messages of one level, in order.
  std::vector<std::string> messages(std::string_view level) const {
    std::vector<std::string> out;
    for (const Record& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // How often this exact message was logged at this level.
  std::size_t Count(std::string_view level, std::string_view message) const {
    std::lock_guard lock(mu_);
    return CountLocked(level, message);
  }
  // Blocks until the message was logged `times` times at this level; false when that did not
  // happen within `limit` (a guard against a test hanging, not a timing assertion).
  bool WaitFor(std::string_view level, std::string_view message, std::size_t times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return CountLocked(level, message) >= times; });
  }

 private:
  std::size_t CountLocked(std::string_view level, std::string_view message) const {
    std::size_t n = 0;
    for (const Record& r : records_) n += (r.level == level && r.message == message) ? 1 : 0;
    return n;
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Record> records_;
};

}  // namespace hv::testing
