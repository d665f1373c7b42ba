// How the repository's queries run. The repository's operations are written once over a
// runner: the direct runner runs every query as it is (one per machine and question); the
// bulk runner answers the per-machine questions from one read of every machine's rows
// (bulk_wmi_repo.h says how).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/format.h"
#include "lib/wmi/client.h"
#include "src/entities/row_mapping.h"
#include "src/repositories/wmi_queries.h"

namespace hv::repositories {

// What one run of a query read, as its records are mapped from it: its own rows (`value`), or rows
// picked from a wider read without copying them (`selection` then names what the query
// itself selects; nullptr: every property), and the error that ended it (wmi::QueryRows'
// terms: `reading` tells whether the run got as far as reading rows).
struct [[nodiscard]] RunRows : Partial<std::vector<wmi::Row>> {
  std::vector<const wmi::Row*> picked;
  const std::vector<std::string>* selection = nullptr;
  bool reading = false;

  static RunRows Of(wmi::QueryRows read) {
    RunRows out;
    out.value = std::move(read.value);
    out.error = std::move(read.error);
    out.reading = read.reading;
    return out;
  }
};

// The records of one run and its error. Rows read before a failure are mapped and kept; a
// conversion failure among them comes first, else the read failure, else a field mismatch.
// A run that failed before reading rows leaves `records` as they were.
template <class R>
Error MapRunRows(const RunRows& run, std::vector<R>& records) {
  if (!run.reading) return run.error;
  records.clear();
  Error mapped = run.selection != nullptr || !run.picked.empty() ? entities::MapPickedRows(run.picked, records, run.selection)
                                                                 : entities::MapRows(run.value, records);
  if (run.error.ok() || (!mapped.ok() && !wmi::IsFailure(mapped, wmi::FailureKind::kPropertyNotFound))) return mapped;
  return run.error;
}

// One question the repository asks: a query of the table and its arguments.
struct QueryCall {
  const WmiQuery& query;
  std::optional<std::string_view> argument;  // its text argument, the one its condition compares
  std::optional<std::int64_t> number;        // its integer argument
  std::string_view class_name;               // its class, when the class is an argument
  const std::vector<std::string_view>& fields;  // what the report reads of a row
  // Set by a runner whose first run of the question was the question's own query (the bulk
  // read could not answer it): its run in the fallback namespace is its own query too.
  mutable bool own_query = false;

  // The query's own text, its arguments inserted as they stand (as Sprintf inserts them).
  std::string Text() const;
};

// `format` with its "%s" verbs replaced by `texts` in order, its "%d" by `number` and "%%" by
// "%", exactly as Sprintf(format, args...) writes it; a format that uses anything else, or
// whose verbs do not match the arguments one to one, is written by Sprintf itself.
std::string QueryText(std::string_view format, std::span<const std::string_view> texts,
                      std::optional<std::int64_t> number);

class QueryRunner {
 public:
  virtual ~QueryRunner() = default;
  // Runs the question in one namespace and hands what it read to `map`; returns map's error.
  virtual Error Run(const QueryCall& call, std::string_view wmi_namespace,
                    const std::function<Error(const RunRows&)>& map) = 0;
  // A report begins: its first question lists the machines.
  virtual void BeginReport() {}
  // Drops what was kept for the report.
  virtual void Release() {}
};

// Every question its own query, through the client.
std::shared_ptr<QueryRunner> NewDirectRunner(std::shared_ptr<wmi::QueryClient> client);
// The per-machine questions answered from bulk reads (bulk_wmi_repo.h).
std::shared_ptr<QueryRunner> NewBulkRunner(std::shared_ptr<wmi::QueryClient> client);

}  // namespace hv::repositories
