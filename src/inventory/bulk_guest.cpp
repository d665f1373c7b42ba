#include "src/inventory/bulk_guest.h"

#include "lib/runtime/logger/logger.h"
#include "lib/util/std_streams.h"
#include "lib/wmi/session.h"

namespace hv::inventory {
namespace {

// Runs the guest collector and then lets the bulk repository drop the report's rows.
class releasingGuest final : public Guest {
 public:
  releasingGuest(std::shared_ptr<Guest> inner, std::shared_ptr<repositories::BulkWMIRepo> repo)
      : inner_(std::move(inner)), repo_(std::move(repo)) {}
  Result<std::vector<report::Guest>> GetGuestInfo() override {
    Result<std::vector<report::Guest>> guests = inner_->GetGuestInfo();
    repo_->Release();
    return guests;
  }

 private:
  std::shared_ptr<Guest> inner_;
  std::shared_ptr<repositories::BulkWMIRepo> repo_;
};

}  // namespace

std::shared_ptr<Guest> NewGuestInfoForWith(repositories::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                           const std::string& transaction_id,
                                           std::shared_ptr<wmi::QueryClient> client,
                                           std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer) {
  if (mode == repositories::CollectionMode::kPerVM) {
    auto repo = repositories::NewWMIRepoWithClient(log, transaction_id, std::move(client));
    return NewGuestInfoWith(std::move(log), transaction_id, std::move(repo), std::move(files), stdout_writer);
  }
  auto repo = repositories::NewBulkWMIRepoWithClient(log, transaction_id, std::move(client));
  auto inner = NewGuestInfoWith(std::move(log), transaction_id, repo, std::move(files), stdout_writer);
  return std::make_shared<releasingGuest>(std::move(inner), std::move(repo));
}

std::shared_ptr<Guest> NewGuestInfoFor(const std::string& transaction_id, repositories::CollectionMode mode) {
  return NewGuestInfoForWith(mode, logger::Get(), transaction_id, std::make_shared<wmi::SessionQueryClient>(),
                             files::NewPlatformFileSystem(), &StdoutWriter());
}

std::shared_ptr<Inventory> NewInventoryServiceFor(const std::string& transaction_id,
                                                  repositories::CollectionMode mode) {
  return NewInventory(
      NewInventoryInfo(transaction_id, NewGuestInfoFor(transaction_id, mode), NewHostInfo(transaction_id)));
}

}  // namespace hv::inventory
