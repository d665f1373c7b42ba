// An inventory service over a simulated host, with its log records and standard output
// captured.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/json/marshal.h"
#include "sim/files.h"
#include "sim/host.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/inventory.h"
#include "tests/support/recording_log.h"

namespace hv::inventory::testing {

// The mutex covers both the append and the copy that text() returns, so a reader on another thread
// gets whole writes and keeps a string that later writes can't change.
class CaptureWriter final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return Error();
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

struct InventoryEnv {
  explicit InventoryEnv(std::shared_ptr<const sim::Host> h, std::shared_ptr<wmi::QueryClient> client = nullptr)
      : host(std::move(h)) {
    // Uses the member host because h has already been moved from. A test that passes its own
    // client replaces the WMI answers, while iSCSI and files still come from the host.
    if (!client) client = std::make_shared<sim::SimQueryClient>(host, [](std::chrono::steady_clock::time_point) {});
    wmi = repositories::NewWMIRepo(log, "txn-1", client);
    auto iscsi = repositories::NewISCSIRepo(log, "txn-1", sim::NewSimIscsiDiscovery(host));
    // The guest service gets the address of out, so the environment must stay in place; the mutex
    // inside CaptureWriter already rules out copying it.
    guests = NewGuestInfo(log, "txn-1", wmi, sim::NewSimFileSystem(host), &out);
    service = NewInventory(NewInventoryInfo(log, "txn-1", guests, NewHostInfo(log, "txn-1", wmi, iscsi)));
  }

  // The ERROR records as "<code> <message>" lines.
  std::vector<std::string> errors() const { return log->messages("ERROR"); }

  std::shared_ptr<const sim::Host> host;
  std::shared_ptr<hv::testing::RecordingLog> log = std::make_shared<hv::testing::RecordingLog>();
  CaptureWriter out;
  std::shared_ptr<repositories::WMIRepo> wmi;
  std::shared_ptr<Guest> guests;
  std::shared_ptr<Inventory> service;
};

// A marshalling failure comes back as text, so it shows up as a mismatch in the caller's
// comparison.
inline std::string ReportJSON(const model::inventory::Inventory& report) {
  auto text = json::Marshal(report);
  return text.ok() ? *text : "marshal error: " + text.error().Text();
}

}  // namespace hv::inventory::testing
