// What the broadcasters collect through: one small interface per kind of report, each
// answering a postable Record or the service's error. The data services implement them
// through the adapters at the end of this file.
#pragma once

#include <any>
#include <memory>
#include <type_traits>
#include <utility>

#include "lib/util/error.h"
#include "src/broadcast/record.h"

namespace hv::broadcast {

// The inventory service: Fetch.
class InventorySource {
 public:
  virtual ~InventorySource() = default;
  virtual Result<Record> Fetch() = 0;
};

// The relations service: Fetch.
class RelationsSource {
 public:
  virtual ~RelationsSource() = default;
  virtual Result<Record> Fetch() = 0;
};

// The Hyper-V performance summary service: PerformanceSummary.
class PerformanceSource {
 public:
  virtual ~PerformanceSource() = default;
  virtual Result<Record> PerformanceSummary() = 0;
};

// The generic performance counters: reading the counter file, then the summary over what
// it configured. The configuration is handed back unchanged, so its type stays the
// service's own.
class PerformanceCounterSource {
 public:
  virtual ~PerformanceCounterSource() = default;
  virtual Result<std::any> GetPerformanceCounterConfig() = 0;
  virtual Result<Record> PerformanceCounterSummary(const std::any& counter_config) = 0;
};

namespace detail {

// Calls fn and turns its Result<T> into a Result<Record>.
template <class R>
Result<Record> ToRecord(R&& result) {
  HV_RETURN_IF_ERROR(result);
  return Record(std::forward<R>(result).value());
}

template <class S>
class FetchAdapter final : public InventorySource, public RelationsSource {
 public:
  explicit FetchAdapter(std::shared_ptr<S> service) : service_(std::move(service)) {}
  Result<Record> Fetch() override { return ToRecord(service_->Fetch()); }

 private:
  std::shared_ptr<S> service_;
};

template <class S>
class SummaryAdapter final : public PerformanceSource {
 public:
  explicit SummaryAdapter(std::shared_ptr<S> service) : service_(std::move(service)) {}
  Result<Record> PerformanceSummary() override { return ToRecord(service_->PerformanceSummary()); }

 private:
  std::shared_ptr<S> service_;
};

template <class S, class F>
class CounterAdapter final : public PerformanceCounterSource {
 public:
  CounterAdapter(std::shared_ptr<S> service, std::shared_ptr<F> file) : service_(std::move(service)), file_(std::move(file)) {}
  Result<std::any> GetPerformanceCounterConfig() override {
    auto cfg = file_->GetPerformanceCounterConfig();
    HV_RETURN_IF_ERROR(cfg);
    return std::any(std::move(cfg).value());
  }
  Result<Record> PerformanceCounterSummary(const std::any& counter_config) override {
    using Config = std::decay_t<decltype(file_->GetPerformanceCounterConfig().value())>;
    return ToRecord(service_->PerformanceCounterSummary(std::any_cast<const Config&>(counter_config)));
  }

 private:
  std::shared_ptr<S> service_;
  std::shared_ptr<F> file_;
};

}  // namespace detail

// Adapters for any service whose Fetch() answers Result<T> with a Reportable T:
//   b.RelationsInfo = broadcast::NewRelationsSource(relations_service);
template <class S>
std::shared_ptr<RelationsSource> NewRelationsSource(std::shared_ptr<S> service) {
  return std::make_shared<detail::FetchAdapter<S>>(std::move(service));
}
template <class S>
std::shared_ptr<InventorySource> NewInventorySource(std::shared_ptr<S> service) {
  return std::make_shared<detail::FetchAdapter<S>>(std::move(service));
}
// For a service whose PerformanceSummary() answers Result<T> with a Reportable T.
template <class S>
std::shared_ptr<PerformanceSource> NewPerformanceSource(std::shared_ptr<S> service) {
  return std::make_shared<detail::SummaryAdapter<S>>(std::move(service));
}

// For a PerformanceCounterSummary(config) service and a counter-file service whose
// GetPerformanceCounterConfig() answers that config.
template <class S, class F>
std::shared_ptr<PerformanceCounterSource> NewPerformanceCounterSource(std::shared_ptr<S> service,
                                                                      std::shared_ptr<F> file) {
  return std::make_shared<detail::CounterAdapter<S, F>>(std::move(service), std::move(file));
}

}  // namespace hv::broadcast
