// What one collection step returns: its value and its error. Default-constructible, so a
// step stopped by the fault guard (RecoveryHandler) gives an empty value and no error.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "model/virtualization/inventory/inventory.h"
#include "src/repositories/wmi_repo.h"

namespace hv::inventory {

namespace report = model::inventory;

template <class T>
using Step = Partial<T>;

// What every collector record holds.
struct collectorBase {
  std::shared_ptr<repositories::WMIRepo> wmi;
  std::shared_ptr<logger::Log> log;
  std::string transactionID;
};

}  // namespace hv::inventory
