// A Log that keeps every record in memory, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/runtime/logger/log.h"

namespace hv::testing {

// Emit and the readers take the same mutex, and readers get copies, so a test may look at the
// records while other threads still log.
class RecordingLog final : public logger::Log {
 public:
  struct Record {
    std::string level;
    std::string txn;
    std::string message;
  };
  bool Enabled(const logger::LogLevel&) const override { return true; }
  void Emit(const logger::LogLevel& level, std::string_view txn, std::string_view message,
            const hv::SourceLocation&) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The level is the name up to its first space, or the whole name if it has none. The views are
    // copied because their text need not outlive the call.
    records_.push_back({std::string(level.name.substr(0, level.name.find(' '))), std::string(txn), std::string(message)});
  }
  void SetWriter(std::shared_ptr<io::Writer>) override {}
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  std::vector<std::string> messages(std::string_view level) const {
    std::vector<std::string> out;
    // Locking is left to records(), since mu_ is not recursive.
    for (const auto& r : records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

}  // namespace hv::testing
