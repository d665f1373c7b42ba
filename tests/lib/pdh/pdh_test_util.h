// A simulated PDH over an inline fixture, for the collector's and the reports' tests.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "lib/pdh/api.h"
#include "sim/host.h"
#include "sim/pdh.h"

namespace hv::pdh::testing {

inline std::shared_ptr<const sim::Host> HostFrom(std::string_view pdh_section) {
  auto host = sim::Host::Parse(std::string(R"({"hostName": "HV01", "pdh": )") + std::string(pdh_section) + "}");
  if (!host.ok()) throw std::runtime_error(host.error().Text());
  return host.value();
}

// Passes every call on, except that the formatted read throws after `throw_after` reads
// (an unexpected fault inside the collector).
class FaultingApi final : public Api {
 public:
  FaultingApi(Api& inner, int throw_after) : inner_(inner), left_(throw_after) {}
  Status OpenQuery(const PdhChar* s, std::uintptr_t u, QueryHandle* q) override { return inner_.OpenQuery(s, u, q); }
  Status CloseQuery(QueryHandle q) override { return inner_.CloseQuery(q); }
  Status AddCounter(QueryHandle q, const PdhChar* p, std::uintptr_t u, CounterHandle* c) override {
    return inner_.AddCounter(q, p, u, c);
  }
  Status CollectQueryData(QueryHandle q) override { return inner_.CollectQueryData(q); }
  Status RemoveCounter(CounterHandle c) override { return inner_.RemoveCounter(c); }
  Status GetFormattedCounterArray(CounterHandle c, std::uint32_t f, std::uint32_t* s, std::uint32_t* n,
                                  void* b) override {
    if (left_-- == 0) throw std::out_of_range("simulated fault");
    return inner_.GetFormattedCounterArray(c, f, s, n, b);
  }
  Status ParseCounterPath(const PdhChar* p, void* b, std::uint32_t* s, std::uint32_t f) override {
    return inner_.ParseCounterPath(p, b, s, f);
  }
  Status EnumObjectItems(const PdhChar* d, const PdhChar* m, const PdhChar* o, PdhChar* cl, std::uint32_t* cn,
                         PdhChar* il, std::uint32_t* in, std::uint32_t l, std::uint32_t f) override {
    return inner_.EnumObjectItems(d, m, o, cl, cn, il, in, l, f);
  }

 private:
  Api& inner_;
  int left_;
};

}  // namespace hv::pdh::testing
