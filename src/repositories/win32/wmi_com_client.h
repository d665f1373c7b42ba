// The WMI query client on COM: IWbemLocator and one IWbemServices per query. Made and used
// only on the WMI session's worker thread (it initialises COM for that thread).
#pragma once

#include <cstdint>
#include <string>

#include "src/repositories/wmi_client.h"

namespace hv::wmi {

// The failure kind for a WMI HRESULT.
FailureKind FailureKindOf(std::int64_t hresult);
// "invalid namespace" and the like for the WMI HRESULTs the plugin meets; "" for others.
std::string WbemErrorName(std::int64_t hresult);

}  // namespace hv::wmi
