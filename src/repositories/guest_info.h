// GuestInfo: the host's running processes.
#pragma once

#include <memory>

#include "src/entities/wmi_records.h"
#include "src/repositories/query_result.h"
#include "lib/wmi/client.h"

namespace hv::repositories {

class GuestInfo {
 public:
  virtual ~GuestInfo() = default;
  // "SELECT * FROM Win32_Process" in the machine's default namespace, once; one record per
  // row; the client's error unchanged.
  virtual QueryResult<entities::Win32Process> Processes() = 0;
};

// Over a query client (the process's: wmi::SessionQueryClient).
std::shared_ptr<GuestInfo> NewGuestInfo(std::shared_ptr<wmi::QueryClient> client);

}  // namespace hv::repositories
