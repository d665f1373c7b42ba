// Test doubles: a query client answering from a table of (namespace, query) and recording
// the calls, and a log that keeps its records.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/runtime/logger/log.h"
#include "lib/wmi/client.h"
#include "tests/support/recording_log.h"

namespace hv::testing {

class FakeQueryClient : public wmi::QueryClient {
 public:
  struct Call {
    std::string wmi_namespace;
    std::string wql;
    bool operator==(const Call&) const = default;
  };

  // Unanswered (namespace, query) pairs fail as an invalid namespace.
  void Answer(std::string ns, std::string wql, std::vector<wmi::Row> rows) {
    answers_.insert_or_assign({std::move(ns), std::move(wql)}, wmi::QueryRows{std::move(rows), Error(), true});
  }
  // Fails before any row is read.
  void Fail(std::string ns, std::string wql, Error err) {
    answers_.insert_or_assign({std::move(ns), std::move(wql)}, wmi::QueryRows{{}, std::move(err), false});
  }
  // Hands over `rows`, then fails while reading the next ones.
  void FailWhileReading(std::string ns, std::string wql, std::vector<wmi::Row> rows, Error err) {
    answers_.insert_or_assign({std::move(ns), std::move(wql)}, wmi::QueryRows{std::move(rows), std::move(err), true});
  }

  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    wmi::QueryRows read = Read(ns, wql);
    if (!read.error.ok()) return read.error;
    return std::move(read.value);
  }

  wmi::QueryRows Read(std::string_view ns, std::string_view wql) override {
    std::lock_guard lock(mu_);
    calls.push_back({std::string(ns), std::string(wql)});
    auto it = answers_.find({std::string(ns), std::string(wql)});
    if (it == answers_.end()) {
      return {{}, wmi::MakeWmiError(wmi::FailureKind::kInvalidNamespace, "no such namespace " + std::string(ns)), false};
    }
    return it->second;
  }

  std::vector<Call> calls;

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, wmi::QueryRows> answers_;
};

inline wmi::Row MakeRow(std::vector<std::pair<std::string, wmi::Value>> props) { return wmi::Row::Of(std::move(props)); }

}  // namespace hv::testing
