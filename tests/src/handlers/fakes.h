// Test doubles for the power-action handler: a PowerShell that records every command text
// and answers from a script, and a logger that keeps every record.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/runtime/logger/log.h"
#include "src/util/powershell/powershell.h"
#include "tests/support/recording_log.h"

namespace hv::testing {

class FakePowerShell : public powershell::PowerShell {
 public:
  powershell::CmdOutput CmdOut(const std::vector<std::string>& args) override {
    calls.push_back(args);
    if (answers.empty()) {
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

}  // namespace hv::testing
