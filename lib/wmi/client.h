// The WMI query client seam: run one WQL text in one namespace and return the rows with
// their typed properties. On Windows it is COM (IWbemLocator/IWbemServices); elsewhere it
// is the simulated host's WQL evaluator.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/util/error.h"

namespace hv::wmi {

// One property value as WMI hands it over. 64-bit integers usually arrive as decimal text.
struct Value {
  enum class Kind { kNull, kBool, kInt, kUInt, kDouble, kString, kStringArray };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double real = 0;
  std::string text;
  std::vector<std::string> texts;

  static Value Null() { return {}; }
  static Value Bool(bool v) { Value x; x.kind = Kind::kBool; x.boolean = v; return x; }
  static Value Int(std::int64_t v) { Value x; x.kind = Kind::kInt; x.integer = v; return x; }
  static Value UInt(std::uint64_t v) { Value x; x.kind = Kind::kUInt; x.unsigned_integer = v; return x; }
  static Value Double(double v) { Value x; x.kind = Kind::kDouble; x.real = v; return x; }
  static Value String(std::string v) { Value x; x.kind = Kind::kString; x.text = std::move(v); return x; }
  static Value Strings(std::vector<std::string> v) {
    Value x; x.kind = Kind::kStringArray; x.texts = std::move(v); return x;
  }
};

// The property names of a query's rows: every property of the rows' class, in class order.
// The rows of one class share one table, so a row holds values and no names.
class Columns {
 public:
  explicit Columns(std::vector<std::string> names);
  const std::vector<std::string>& names() const { return names_; }
  // The position of a property, matched without regard to case; nullopt when the class has
  // no such property.
  std::optional<std::uint32_t> Find(std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::uint32_t> by_name_;  // positions, ordered by the length of their names, then by name without regard to case
};

// One row: the values a query handed over for properties of its class. A property of the
// class without a value here (the query did not select it, or WMI gave null) reads as null
// and costs nothing.
class Row {
 public:
  Row() = default;
  explicit Row(std::shared_ptr<const Columns> columns) : columns_(std::move(columns)) {}
  // A row with a table of its own (tests, tools): the names in order, null values included.
  static Row Of(std::vector<std::pair<std::string, Value>> properties);

  const std::shared_ptr<const Columns>& columns() const { return columns_; }
  // The value of the property of that name (case-insensitive); nullptr when the class has no
  // such property at all.
  const Value* Find(std::string_view name) const;
  // The value at a column position (null when the row holds none).
  const Value& At(std::uint32_t position) const;
  // Sets the value at a column position; a null value is not stored.
  void Set(std::uint32_t position, Value value);
  // Drops the values whose position keep(position) rejects (what they hold is freed; the
  // row's room for values stays as it was).
  template <class Keep>
  void Retain(Keep keep) {
    std::erase_if(values_, [&](const std::pair<std::uint32_t, Value>& v) { return !keep(v.first); });
  }
  // Frees the room no value takes.
  void ShrinkToFit() { values_.shrink_to_fit(); }
  // The values held, by ascending column position.
  const std::vector<std::pair<std::uint32_t, Value>>& values() const { return values_; }

 private:
  std::shared_ptr<const Columns> columns_;
  std::vector<std::pair<std::uint32_t, Value>> values_;
};

// Why a query failed, for the callers that care.
// kTimedOut: the query did not finish within its deadline.
enum class FailureKind { kInvalidNamespace, kInvalidClass, kInvalidQuery, kPropertyNotFound, kTimedOut, kOther };

class WmiError final : public ErrorDetail {
 public:
  WmiError(FailureKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  FailureKind kind() const { return kind_; }
  std::string Text() const override { return text_; }

 private:
  FailureKind kind_;
  std::string text_;
};

// Whether err is a WMI failure of the given kind.
inline bool IsFailure(const Error& err, FailureKind kind) {
  const WmiError* wmi = err.As<WmiError>();
  return wmi != nullptr && wmi->kind() == kind;
}

inline Error MakeWmiError(FailureKind kind, std::string text, OsCode code = {}) {
  return Error(std::make_shared<WmiError>(kind, std::move(text)), code);
}

// Every query runs under a deadline: past it the query fails with a kTimedOut error. A
// healthy host answers its slowest query (a large cluster, a host with hundreds of virtual
// machines) within a few seconds; a minute means the provider is stuck.
using QueryClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kDefaultQueryDeadline{60'000};

// "WMI query in namespace <ns> did not finish within <limit>: <wql>" (kTimedOut).
Error QueryTimedOut(std::string_view wmi_namespace, std::string_view wql, std::chrono::milliseconds limit);

// What one query yields: the rows read (`value`) and the error that ended it. A failure while
// rows are being read keeps the rows read before it; `reading` tells whether the query got as
// far as reading rows (it did on success).
struct [[nodiscard]] QueryRows : Partial<std::vector<Row>> {
  bool reading = false;

  QueryRows() = default;
  QueryRows(std::vector<Row> rows, Error err, bool read) : Partial(std::move(rows), std::move(err)), reading(read) {}
};

class QueryClient {
 public:
  virtual ~QueryClient() = default;
  // Runs one WQL query in one namespace ("root\\virtualization\\v2"; empty = the machine's
  // default namespace). Rows come in the order the provider returns them.
  virtual Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) = 0;
  // The same, keeping the rows read before a failure. The default runs Query: a failure
  // then keeps no rows and counts as ending before reading.
  virtual QueryRows Read(std::string_view wmi_namespace, std::string_view wql) {
    Result<std::vector<Row>> rows = Query(wmi_namespace, wql);
    if (!rows.ok()) return QueryRows{{}, rows.error(), false};
    return QueryRows{std::move(rows).value(), Error(), true};
  }
  // The point by which the next query must end, set by the session before each query. A
  // client that can wait in pieces (COM's enumeration, a simulated slow provider) gives up
  // at that point with QueryTimedOut; a client that cannot is abandoned by the session.
  virtual void SetQueryDeadline(QueryClock::time_point /*deadline*/, std::chrono::milliseconds /*limit*/) {}
};

// The platform's client: COM on Windows; on other systems the simulated host named by
// HYPERV_SIM_HOST, or the built-in demo host when it is unset.
Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient();

// The deadline of each query of the process's session: kDefaultQueryDeadline; on every platform
// HYPERV_SIM_WMI_DEADLINE_MS (milliseconds) replaces it, so that tests of a hanging (simulated)
// provider need not wait a minute.
std::chrono::milliseconds PlatformQueryDeadline();

}  // namespace hv::wmi
