// The process-list use case: the host's running processes, as the repository reads them.
#pragma once

#include <memory>

#include "src/entities/wmi_records.h"
#include "src/repositories/guest_info.h"
#include "src/repositories/query_result.h"

namespace hv::usecases {

class ProcUsecase {
 public:
  virtual ~ProcUsecase() = default;
  // The repository's process list and error, unchanged.
  virtual repositories::QueryResult<entities::Win32Process> GetProcesses() = 0;
};

class proc final : public ProcUsecase {
 public:
  explicit proc(std::shared_ptr<repositories::GuestInfo> guest_info) : guestInfo_(std::move(guest_info)) {}
  repositories::QueryResult<entities::Win32Process> GetProcesses() override { return guestInfo_->Processes(); }

 private:
  std::shared_ptr<repositories::GuestInfo> guestInfo_;
};

inline std::shared_ptr<ProcUsecase> NewProcUsecase(std::shared_ptr<repositories::GuestInfo> guest_info) {
  return std::make_shared<proc>(std::move(guest_info));
}

}  // namespace hv::usecases
