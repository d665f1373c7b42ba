// The WMI query client on COM: one IWbemLocator, and one IWbemServices per namespace kept
// for the client's life (reconnected once when the connection to WMI was lost). Rows are
// fetched in batches. Made and used only on the WMI session's worker thread (it initialises
// COM for that thread).
#pragma once

#include <cstdint>
#include <string>

#include "lib/wmi/client.h"

struct tagVARIANT;

namespace hv::wmi {

// The failure kind for a WMI HRESULT.
FailureKind FailureKindOf(std::int64_t hresult);
// "invalid namespace" and the like for the WMI HRESULTs the plugin meets; "" for others.
std::string WbemErrorName(std::int64_t hresult);
// One property value, read by its VARIANT type at the right width and taken as its CIM type
// says: WMI hands uint32 and uint16 over in a VT_I4, so a uint32 at or above 2^31 is an
// unsigned value, not a negative one; 64-bit integers arrive as text and stay text.
// (VARIANT is struct tagVARIANT and CIMTYPE a long; declared so without the system headers,
// whose macros clash with the plugin's names.)
Result<Value> ValueFromVariant(const struct tagVARIANT& value, long cim_type);

}  // namespace hv::wmi
