// The in-process COM server of the simulated WMI provider (hv-wmi-sim.dll): registered for
// the WMI locator class in a Wine test prefix (scripts/wine-host.sh), it serves the simulated
// host named by HYPERV_SIM_HOST (the built-in demo host when unset) to every program of the
// prefix that asks COM for a WMI locator. The host itself is held, and the queries are
// evaluated, by the provider host process hv-wmi-simhost.exe beside this file (host_main.cpp),
// which the first request of the program starts and which ends with the program.
#include <windows.h>
#include <wbemidl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/win32/wmi_provider.h"

namespace {

HMODULE g_module = nullptr;

// The program's one provider host, shared by every locator; it ends with the program (its
// job and pipe close then), so it is never released before.
std::shared_ptr<hv::sim::ProviderProcess> Provider() {
  static auto* provider = [] {
    auto program = hv::sim::FileBesideModule(g_module, L"hv-wmi-simhost.exe");
    if (!program.ok()) std::fprintf(stderr, "simulated WMI provider: %s\n", program.error().Text().c_str());
    return new std::shared_ptr<hv::sim::ProviderProcess>(std::make_shared<hv::sim::ProviderProcess>(
        program.ok() ? *program : std::wstring(L"hv-wmi-simhost.exe"), std::vector<std::string>{}));
  }();
  return *provider;
}

constexpr wchar_t kLocatorKey[] = L"CLSID\\{4590F811-1D3A-11D0-891F-00AA004B2E24}\\InprocServer32";

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_WbemLocator)) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = hv::sim::NewLocatorFactory(Provider());
  const HRESULT hr = factory->QueryInterface(riid, out);
  factory->Release();
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return hv::sim::ProviderObjectCount() == 0 ? S_OK : S_FALSE;
}

// Registers this file as the WMI locator (in the registry view of its own bitness), for
// regsvr32; a test prefix only.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, kLocatorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const std::wstring model = L"Both";
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (length + 1) * sizeof(wchar_t));
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                            static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(status);
}
