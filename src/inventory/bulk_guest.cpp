/*
 * Wraps the ordinary guest collector so that the collection mode can be chosen up front while the
 * repository is built only when a report is requested. The wrapper holds the mode and the shared
 * collaborators, and each call assembles a new repository and collector from them.
 */
#include "src/inventory/bulk_guest.h"

#include "src/repositories/bulk_wmi_repo.h"

namespace hv::inventory {
namespace {

// Its members are set once by the constructor and only read afterwards, so overlapping reports
// share no changing state of this object.
class reportGuest final : public Guest {
 public:
  reportGuest(config::CollectionMode mode, std::shared_ptr<logger::Log> log, std::string transaction_id,
              std::shared_ptr<wmi::QueryClient> client, std::shared_ptr<files::FileSystem> files,
              io::Writer* stdout_writer)
      : mode_(mode),
        log_(std::move(log)),
        transactionID_(std::move(transaction_id)),
        client_(std::move(client)),
        files_(std::move(files)),
        stdout_(stdout_writer) {}

  Result<std::vector<report::Guest>> GetGuestInfo() override {
    auto repo = repositories::NewWMIRepoIn(mode_, log_, transactionID_, client_);
    // The shared pointers are copied here, not moved, because the next report needs them again.
    return NewGuestInfo(log_, transactionID_, std::move(repo), files_, stdout_)->GetGuestInfo();
  }

 private:
  config::CollectionMode mode_;
  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  std::shared_ptr<wmi::QueryClient> client_;
  std::shared_ptr<files::FileSystem> files_;
  // Not owned: the writer must outlive this object.
  io::Writer* stdout_;
};

}  // namespace

std::shared_ptr<Guest> NewGuestInfoIn(config::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                      const std::string& transaction_id, std::shared_ptr<wmi::QueryClient> client,
                                      std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer) {
  return std::make_shared<reportGuest>(mode, std::move(log), transaction_id, std::move(client), std::move(files),
                                       stdout_writer);
}

}  // namespace hv::inventory
