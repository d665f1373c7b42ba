// The simulated host behind WMI's own COM interfaces, for Windows test prefixes: a WMI
// locator (IWbemLocator) whose namespaces (IWbemServices), query enumerators
// (IEnumWbemClassObject) and objects (IWbemClassObject) answer from a simulated host as WMI
// answers from a real one. A test prefix registers the in-process server that exports it
// (sim/wmi-server) for the WMI locator class, so a program's own CoCreateInstance ->
// ConnectServer -> ExecQuery -> Next -> Get path runs unchanged.
//
// Where each failure shows, as on Windows:
//   ConnectServer of a namespace the host does not hold      WBEM_E_INVALID_NAMESPACE
//   ExecQuery in a language other than WQL                    WBEM_E_INVALID_QUERY_TYPE
//   ExecQuery of bad syntax or of a property outside the class WBEM_E_INVALID_QUERY
//   ExecQuery of a class the namespace does not hold          WBEM_E_INVALID_CLASS
//   Next, when the class's provider fails ("fail", "failOn")  WBEM_E_FAILED
//   Next, while the provider is slow ("delayMs",
//     "queryLatencyMs") or stuck ("hang")                     WBEM_S_TIMEDOUT at its time-out
//   GetObject of a class the namespace does not hold          WBEM_E_NOT_FOUND
// Values arrive in the VARIANT forms of their CIM types (sim/cim_type.h), with the CIM type
// in Get's type out-parameter.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <functional>
#include <memory>

#include "lib/util/error.h"
#include "sim/host.h"

namespace hv::sim {

// Where the provider reads its host from, at every ConnectServer and query (so power states
// recorded meanwhile show, as with the simulated platform of other builds).
using HostSource = std::function<Result<std::shared_ptr<const Host>>()>;

// A class factory that makes locators over the host source. AddRef'ed for the caller.
IClassFactory* NewLocatorFactory(HostSource source);

// The number of live provider objects and server locks (for DllCanUnloadNow).
long ProviderObjectCount();

}  // namespace hv::sim
