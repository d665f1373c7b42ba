#include "lib/wmi/client.h"

#include "lib/util/duration.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"

namespace hv::wmi {

const Value* Row::Find(std::string_view name) const {
  for (const auto& [key, value] : properties) {
    if (util::EqualFoldAscii(key, name)) return &value;
  }
  return nullptr;
}

Error QueryTimedOut(std::string_view wmi_namespace, std::string_view wql, std::chrono::milliseconds limit) {
  return MakeWmiError(FailureKind::kTimedOut,
                      Sprintf("WMI query in namespace %s did not finish within %s: %s",
                              wmi_namespace.empty() ? std::string_view("root\\cimv2") : wmi_namespace,
                              util::FormatDuration(limit), wql));
}

}  // namespace hv::wmi
