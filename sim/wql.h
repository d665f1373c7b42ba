// The WQL evaluator of the simulated host: runs one SELECT over the fixture's instances with
// the semantics of WMI.
//
//   SELECT <property>[, ...] | * FROM <class> [WHERE <condition>]
//
// Keywords, class and property names are matched without regard to case. Conditions: =, <>,
// !=, <, >, <=, >=, LIKE (with %, _, [abc], [a-z], [^...]), IS [NOT] NULL, AND, OR, NOT and
// parentheses; literals are strings in single or double quotes (a back-slash takes the next
// character as it stands), numbers, TRUE, FALSE and NULL. Strings compare without regard to
// case; a number and a text that reads as a number compare as numbers ('3' = 3), so 64-bit
// integers that WMI sends as text compare with numbers as on Windows. A comparison with a
// null (or a value of another kind) is unknown, as in SQL: neither it nor its NOT selects.
//
// Failures, in the order WMI finds them: an unknown namespace (kInvalidNamespace), bad
// syntax (kInvalidQuery), an unknown class (kInvalidClass), a selected or compared property
// outside the class schema (kInvalidQuery); a selected row that the class's "failOn" names
// (kOther, "Generic failure"). Rows share the class schema as their columns and hold
// the values of the selected properties; the others read as null.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "sim/host.h"
#include "lib/wmi/client.h"

namespace hv::sim {

// WMI's status codes for the failures, carried as the error's OS code.
inline constexpr OsCode kWbemInvalidNamespace = OsCode::Hresult(0x8004100E);
inline constexpr OsCode kWbemInvalidClass = OsCode::Hresult(0x80041010);
inline constexpr OsCode kWbemInvalidQuery = OsCode::Hresult(0x80041017);

inline constexpr OsCode kWbemFailed = OsCode::Hresult(0x80041001);

// Runs one query against a host. A class with a "fail" text fails the query with it; when
// `queried` is given it receives the class the query asked (nullptr when none was found).
Result<std::vector<wmi::Row>> RunWql(const Host& host, std::string_view wmi_namespace, std::string_view wql,
                                     const WmiClass** queried = nullptr);

// Queries of a class marked "hang" block until this is called (tests end them with it; in
// the plugin they never end). Returns at once; the blocked queries then fail.
void ReleaseHungQueries();
// The number of queries blocked in a hanging class right now.
int HungQueries();

// Checks only the syntax of a query; no error when it parses.
Error CheckWqlSyntax(std::string_view wql);

// WQL LIKE: % any run, _ one character, [set] / [a-z] / [^set] one character of (not of) the
// set; letters without regard to case. An unclosed [ stands for itself.
bool WqlLike(std::string_view text, std::string_view pattern);

// The WMI query client over a simulated host. Each query takes the host's queryLatencyMs
// (plus its class's delayMs) in all, as a provider would: the evaluation runs first, then
// the sleep function waits until the deadline set when the query came in
// (std::this_thread::sleep_until when none is given), so the evaluation's own time is part
// of the latency, not added to it. Like the COM client, it gives up at the query deadline
// the session sets (QueryTimedOut); a hanging class blocks regardless, as a stuck provider
// call does.
class SimQueryClient final : public wmi::QueryClient {
 public:
  using SleepFn = std::function<void(std::chrono::steady_clock::time_point deadline)>;
  explicit SimQueryClient(std::shared_ptr<const Host> host, SleepFn sleep = nullptr);

  Result<std::vector<wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override;
  // As WMI reports them: a refused query (namespace, syntax, class, property) fails before
  // reading rows; the provider's failure ("fail", "failOn") and the deadline passing while
  // the provider is slow come while reading them (from IEnumWbemClassObject::Next).
  wmi::QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override;
  void SetQueryDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit) override {
    deadline_ = deadline;
    limit_ = limit;
  }

 private:
  std::shared_ptr<const Host> host_;
  SleepFn sleep_;
  std::chrono::steady_clock::time_point deadline_{};  // none until the session sets one
  std::chrono::milliseconds limit_{0};
};

}  // namespace hv::sim
