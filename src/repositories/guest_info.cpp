/*
 * Runs one fixed process query through a shared client and maps the rows to records; no rows are
 * kept here, so each call asks the client again.
 */
#include "src/repositories/guest_info.h"

#include "src/entities/row_mapping.h"
#include "src/repositories/wmi_repo.h"

namespace hv::repositories {
namespace {

class guestInfo final : public GuestInfo {
 public:
  explicit guestInfo(std::shared_ptr<wmi::QueryClient> client) : client_(std::move(client)) {}

  QueryResult<entities::Win32Process> Processes() override {
    QueryResult<entities::Win32Process> result;
    // The mapper writes the records into the result's own list and returns the error stored beside
    // them.
    result.error = MapQueryRows(client_->Read(wql::kProcesses.primary, wql::kProcesses.format), result.value);
    return result;
  }

 private:
  std::shared_ptr<wmi::QueryClient> client_;
};

}  // namespace

std::shared_ptr<GuestInfo> NewGuestInfo(std::shared_ptr<wmi::QueryClient> client) {
  return std::make_shared<guestInfo>(std::move(client));
}

}  // namespace hv::repositories
