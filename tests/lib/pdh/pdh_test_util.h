// A simulated PDH over an inline fixture, for the collector's and the reports' tests.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/pdh/api.h"
#include "sim/host.h"
#include "sim/pdh.h"

namespace hv::pdh::testing {

// A host with this "pdh" section and, when given, this "pdhDisplayNames" map.
inline std::shared_ptr<const sim::Host> HostFrom(std::string_view pdh_section, std::string_view display_names = "") {
  // The section is pasted in as it stands, so it must be a complete JSON value. The outer object
  // stays open here and is closed only when parsed, which leaves room for the optional map.
  std::string fixture = std::string(R"({"hostName": "HV01", "pdh": )") + std::string(pdh_section);
  if (!display_names.empty()) fixture += std::string(R"(, "pdhDisplayNames": )") + std::string(display_names);
  auto host = sim::Host::Parse(fixture + "}");
  // Throws instead of using a gtest ASSERT, which needs a function returning void. This also works
  // in a fixture's initializer list, and gtest reports the exception as a failure of the test.
  if (!host.ok()) throw std::runtime_error(host.error().Text());
  return host.value();
}

// The display names of a German Windows host for the objects and counters the simulated
// hosts carry (the registry of a German Windows names them so; PdhAddCounterW knows them by
// these names only).
inline const nlohmann::ordered_json& GermanDisplayNames() {
  static const nlohmann::ordered_json names = nlohmann::ordered_json::parse(R"json({
    "Hyper-V Hypervisor Logical Processor": "Logischer Prozessor des Hyper-V-Hypervisors",
    "Hyper-V Hypervisor Root Virtual Processor": "Virtueller Stammprozessor des Hyper-V-Hypervisors",
    "Hyper-V Hypervisor Virtual Processor": "Virtueller Prozessor des Hyper-V-Hypervisors",
    "Hyper-V Virtual Network Adapter": "Virtueller Hyper-V-Netzwerkadapter",
    "Hyper-V Dynamic Memory Balancer": "Hyper-V-Ausgleichsmodul f\u00fcr dynamischen Arbeitsspeicher",
    "Hyper-V Dynamic Memory VM": "Hyper-V-VM mit dynamischem Arbeitsspeicher",
    "Cluster CSV File System": "Cluster-CSV-Dateisystem",
    "Processor": "Prozessor",
    "Memory": "Arbeitsspeicher",
    "LogicalDisk": "Logischer Datentr\u00e4ger",
    "% Total Run Time": "% Gesamtlaufzeit",
    "% Guest Run Time": "% Gastlaufzeit",
    "% Hypervisor Run Time": "% Hypervisorlaufzeit",
    "Context Switches/sec": "Kontextwechsel/s",
    "Bytes/sec": "Bytes/s",
    "Bytes Received/sec": "Empfangene Bytes/s",
    "Bytes Sent/sec": "Gesendete Bytes/s",
    "Available Memory": "Verf\u00fcgbarer Arbeitsspeicher",
    "Average Pressure": "Durchschnittliche Auslastung",
    "Physical Memory": "Physischer Arbeitsspeicher",
    "Guest Visible Physical Memory": "F\u00fcr Gast sichtbarer physischer Arbeitsspeicher",
    "IO Write Avg. Queue Length": "Durchschnittl. Warteschlangenl\u00e4nge f\u00fcr E/A-Schreibvorg\u00e4nge",
    "IO Read Latency": "E/A-Leselatenz",
    "IO Write Latency": "E/A-Schreiblatenz",
    "Read Latency": "Leselatenz",
    "Write Latency": "Schreiblatenz",
    "% Processor Time": "Prozessorzeit (%)",
    "% Idle Time": "Leerlaufzeit (%)",
    "Interrupts/sec": "Interrupts/s",
    "Available MBytes": "Verf\u00fcgbare MB",
    "Committed Bytes": "Zugesicherte Bytes",
    "Pages/sec": "Seiten/s",
    "% Free Space": "Freier Speicherplatz (%)",
    "Avg. Disk sec/Read": "Mittlere Sek./Lesevorgang"
  })json");
  return names;
}

// A host document made German: "pdhDisplayNames" holds the German names of the objects and
// counters of its "pdh" section that GermanDisplayNames() knows.
inline nlohmann::ordered_json Germanized(nlohmann::ordered_json document) {
  // Starts as an empty object, since a default value would be null and would stay null when no
  // name is known.
  nlohmann::ordered_json names = nlohmann::ordered_json::object();
  for (const auto& [object, body] : document["pdh"].items()) {
    // The check must come first: the table is const, and operator[] on a const JSON object does
    // not allow a missing key.
    if (GermanDisplayNames().contains(object)) names[object] = GermanDisplayNames()[object];
    for (const auto& [counter, values] : body["counters"].items()) {
      // Objects and counters share one flat map. A counter found under several objects is written
      // again with the same translation, so the repeats change nothing.
      if (GermanDisplayNames().contains(counter)) names[counter] = GermanDisplayNames()[counter];
    }
  }
  // Set only after the loops: ordered_json keeps its members in a vector, so adding a key to the
  // document during the walk could move the section being walked. An earlier map under this key is
  // replaced.
  document["pdhDisplayNames"] = names;
  return document;
}

// For documents that are already parsed, such as the result of Germanized(); a document that the
// host refuses throws, as in HostFrom.
inline std::shared_ptr<const sim::Host> HostFromDocument(const nlohmann::ordered_json& document) {
  auto host = sim::Host::FromJson(document);
  if (!host.ok()) throw std::runtime_error(host.error().Text());
  return host.value();
}

// Passes every call on, except that the formatted read throws after `throw_after` reads
// (an unexpected fault inside the collector).
class FaultingApi final : public Api {
 public:
  // The wrapped Api is only referred to and must outlive this object.
  FaultingApi(Api& inner, int throw_after) : inner_(inner), left_(throw_after) {}
  Status OpenQuery(const PdhChar* s, std::uintptr_t u, QueryHandle* q) override { return inner_.OpenQuery(s, u, q); }
  Status CloseQuery(QueryHandle q) override { return inner_.CloseQuery(q); }
  Status AddCounter(QueryHandle q, const PdhChar* p, std::uintptr_t u, CounterHandle* c) override {
    return inner_.AddCounter(q, p, u, c);
  }
  Status AddEnglishCounter(QueryHandle q, const PdhChar* p, std::uintptr_t u, CounterHandle* c) override {
    return inner_.AddEnglishCounter(q, p, u, c);
  }
  Status CollectQueryData(QueryHandle q) override { return inner_.CollectQueryData(q); }
  Status RemoveCounter(CounterHandle c) override { return inner_.RemoveCounter(c); }
  Status GetFormattedCounterArray(CounterHandle c, std::uint32_t f, std::uint32_t* s, std::uint32_t* n,
                                  void* b) override {
    // The count is compared before it is lowered. With throw_after = 1 the first read sees 1 and
    // passes, the second sees 0 and throws before the inner call, and the third sees -1 and passes
    // again. With 0 the very first read throws.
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
  Status LookupPerfIndexByName(const PdhChar* m, const PdhChar* n, std::uint32_t* i) override {
    return inner_.LookupPerfIndexByName(m, n, i);
  }
  Status LookupPerfNameByIndex(const PdhChar* m, std::uint32_t i, PdhChar* n, std::uint32_t* l) override {
    return inner_.LookupPerfNameByIndex(m, i, n, l);
  }

 private:
  Api& inner_;
  int left_;
};

}  // namespace hv::pdh::testing
