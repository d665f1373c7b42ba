// Test doubles for the power-action handler: a PowerShell that records every command text
// and answers from a script, and a logger that keeps every record.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/runtime/logger/log.h"
#include "src/util/powershell/powershell.h"

namespace hv::testing {

// Answers are consumed from the front, one per call, so a test queues them in the order the
// handler will run its commands. Both members are public: fill answers before the run and read
// calls after it.
class FakePowerShell : public powershell::PowerShell {
 public:
  powershell::CmdOutput CmdOut(const std::vector<std::string>& args) override {
    // Recorded before the script is checked, so an unexpected command still shows up in calls.
    calls.push_back(args);
    if (answers.empty()) {
      // ADD_FAILURE marks the test failed without leaving the function, which must return a value.
      // The error lets the handler take its failure path, where front() on an empty deque would be
      // undefined.
      ADD_FAILURE() << "unexpected PowerShell command: " << (args.empty() ? "" : args.front());
      powershell::CmdOutput out;
      out.error = Error("no scripted answer");
      return out;
    }
    powershell::CmdOutput out = answers.front();
    answers.pop_front();
    return out;
  }
  // The single command text of each call.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    // A call with three arguments is listed as "<3 args>", so the list keeps one entry per call.
    for (const auto& c : calls) out.push_back(c.size() == 1 ? c.front() : "<" + std::to_string(c.size()) + " args>");
    return out;
  }

  std::vector<std::vector<std::string>> calls;
  std::deque<powershell::CmdOutput> answers;
};

inline powershell::CmdOutput Answer(std::string out, std::string err = "", Error error = Error()) {
  powershell::CmdOutput o;
  o.stdout_text = std::move(out);
  o.stderr_text = std::move(err);
  o.error = std::move(error);
  return o;
}

struct LogRecord {
  std::string level;  // "INFO", "ERROR", ...
  std::string txn;
  std::string message;
};

class RecordingLog : public logger::Log {
 public:
  bool Enabled(const logger::LogLevel&) const override { return true; }
  void Emit(const logger::LogLevel& level, std::string_view txn, std::string_view message,
            const hv::SourceLocation&) override {
    // Trailing blanks are cut, so a level name padded to "INFO " is stored as "INFO" and
    // Messages("INFO") finds it.
    std::string name(level.name);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    records.push_back({name, std::string(txn), std::string(message)});
  }
  void SetWriter(std::shared_ptr<io::Writer>) override {}

  std::vector<std::string> Messages(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

  std::vector<LogRecord> records;
};

}  // namespace hv::testing
