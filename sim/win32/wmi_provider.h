// The simulated host behind WMI's own COM interfaces, for Windows test prefixes: a WMI
// locator (IWbemLocator) whose namespaces (IWbemServices), query enumerators
// (IEnumWbemClassObject) and objects (IWbemClassObject) answer from a simulated host as WMI
// answers from a real one. A test prefix registers the in-process server that exports it
// (sim/wmi-server) for the WMI locator class, so a program's own CoCreateInstance ->
// ConnectServer -> ExecQuery -> Next -> Get path runs unchanged.
//
// As on Windows, where providers run in WMI's provider host processes, the host and the
// evaluation of the queries live in a process of their own (sim/win32/provider_process.h,
// sim/provider_wire.h): these objects hold only what a WMI client holds, the description of
// each class they read and the rows delivered to them, each query's rows in one encoded
// answer until Next hands them over. A provider host that cannot be started, ends or answers
// nonsense makes the call that asked it fail with WBEM_E_FAILED (and one line on the
// standard error).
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

#include <memory>

#include "sim/win32/provider_process.h"

namespace hv::sim {

// A class factory that makes locators answered by the provider host. AddRef'ed for the
// caller.
IClassFactory* NewLocatorFactory(std::shared_ptr<ProviderProcess> provider);

// The number of live provider objects and server locks (for DllCanUnloadNow).
long ProviderObjectCount();

}  // namespace hv::sim
