/*
 * Runs WQL queries through COM and turns the answers into rows of UTF-8 names and typed values.
 * The factory at the end creates the client and runs Init, which must succeed before Query can use
 * the locator. Each Query connects to its namespace, steps through the result objects and has
 * ReadRow read them property by property, with the names coming from the class definition.
 * FromVariant converts the values, and the error helpers turn an HRESULT into a message, a code
 * and, for WMI calls, a failure kind. The list of names per class is the state kept between
 * queries.
 */
#include "src/repositories/win32/wmi_com_client.h"

#include <wbemidl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "lib/util/format.h"
#include "src/repositories/win32/com_ptr.h"

namespace hv::win32 {

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted: the two bytes of "é" give n = 1. With flags 0, malformed UTF-8 does not
// make the call fail.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed measurement returns 0, which ends as an empty string rather than an error.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Works like Utf8ToWide in the other direction: the single unit of "€" gives n = 3. The last two
// arguments must be null for CP_UTF8, or the call fails.
std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

}  // namespace hv::win32

namespace hv::wmi {

using win32::Bstr;
using win32::ComPtr;
using win32::SafeArray;
using win32::SafeArrayData;
using win32::Variant;

FailureKind FailureKindOf(std::int64_t hresult) {
  // HRESULT failures are negative when held in 64 bits, so the cast brings back the 32-bit code
  // the constants use: -2147217406 becomes 0x80041002, WBEM_E_NOT_FOUND.
  switch (static_cast<std::uint32_t>(hresult)) {
    case WBEM_E_INVALID_NAMESPACE: return FailureKind::kInvalidNamespace;
    case WBEM_E_INVALID_CLASS: return FailureKind::kInvalidClass;
    // Three codes share one kind here; WbemErrorName still tells them apart in the message.
    case WBEM_E_INVALID_QUERY:
    case WBEM_E_INVALID_QUERY_TYPE:
    case WBEM_E_INVALID_PROPERTY: return FailureKind::kInvalidQuery;
    // MapRunRows treats this kind as a field mismatch, which gives way to a read failure of the
    // same run.
    case WBEM_E_NOT_FOUND: return FailureKind::kPropertyNotFound;
    default: return FailureKind::kOther;
  }
}

// Gives the readable half of ComError's message. An empty result makes ComError write the bare
// HRESULT, so a code can be left out here without losing information.
std::string WbemErrorName(std::int64_t hresult) {
  switch (static_cast<std::uint32_t>(hresult)) {
    case WBEM_E_INVALID_NAMESPACE: return "invalid namespace";
    case WBEM_E_INVALID_CLASS: return "invalid class";
    case WBEM_E_INVALID_QUERY: return "invalid query";
    case WBEM_E_INVALID_QUERY_TYPE: return "invalid query type";
    case WBEM_E_INVALID_PROPERTY: return "invalid property";
    case WBEM_E_NOT_FOUND: return "not found";
    case WBEM_E_ACCESS_DENIED: return "access denied";
    case WBEM_E_FAILED: return "generic failure";
    case WBEM_E_TRANSPORT_FAILURE: return "transport failure";
    case WBEM_E_OUT_OF_MEMORY: return "out of memory";
    case WBEM_E_SHUTTING_DOWN: return "shutting down";
    case WBEM_E_CALL_CANCELLED: return "call cancelled";
    // The general Windows code for a refused call differs in value from WBEM_E_ACCESS_DENIED but
    // gets the same words. It is a signed HRESULT, hence the cast to match the unsigned switch.
    case static_cast<std::uint32_t>(E_ACCESSDENIED): return "access denied";
    default: return "";
  }
}

namespace {

// "0x" and eight digits with the terminator take 11 of the 16 characters.
std::string Hex(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

// For calls that have no namespace to report. The error carries the HRESULT as its code but is not
// given a WMI failure kind.
Error PlainComError(std::string_view call, HRESULT hr) {
  return Error(std::string(call) + " failed: HRESULT " + Hex(hr), static_cast<std::int64_t>(hr));
}

// Builds texts such as "ExecQuery in namespace root\cimv2 failed: invalid query (0x80041017)". The
// kind and the numeric code travel with the text, so callers can decide without parsing it.
Error ComError(std::string_view call, std::string_view wmi_namespace, HRESULT hr) {
  const std::string code = Hex(hr);
  std::string name = WbemErrorName(hr);
  std::string text = Sprintf("%s in namespace %s failed: ", call, wmi_namespace);
  text += name.empty() ? std::string("HRESULT ") + code : name + " (" + code + ")";
  return MakeWmiError(FailureKindOf(hr), std::move(text), static_cast<std::int64_t>(hr));
}

// Used for cache keys, where WMI names that differ in case alone must meet. Characters outside A
// to Z stay as they are.
std::wstring LowerAscii(std::wstring s) {
  for (wchar_t& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

// The strings of a one-dimensional SAFEARRAY of BSTR.
Result<std::vector<std::wstring>> BstrArray(SAFEARRAY* array) {
  std::vector<std::wstring> out;
  // A missing array counts as an empty list, not as a failure.
  if (array == nullptr) return out;
  // Both bounds are inclusive, and an empty array reports an upper bound one below the lower. The
  // loop then does not run; bounds 0 and 2 give three items.
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return Error("WMI string array has an unexpected shape");
  }
  SafeArrayData data(array);
  if (FAILED(data.status())) return PlainComError("SafeArrayAccessData", data.status());
  const BSTR* items = static_cast<const BSTR*>(data.data());
  for (LONG i = 0; i <= upper - lower; ++i) {
    // A null BSTR stands for an empty string in COM. SysStringLen gives the stored length, so
    // embedded null characters do not cut the text short.
    out.emplace_back(items[i] != nullptr ? std::wstring(items[i], SysStringLen(items[i])) : std::wstring());
  }
  return out;
}

// The bool case has to come first, because to_string would write 1 or 0. Small integers such as
// signed char are promoted to int, so -5 becomes "-5" and not a character.
template <class T>
std::string DecimalText(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return FormatFloatDefault(static_cast<double>(value));
  } else {
    return std::to_string(value);
  }
}

// Arrays of numbers or booleans become lists of their decimal texts.
template <class T>
Result<Value> NumberArray(SAFEARRAY* array) {
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return Error("WMI array has an unexpected shape");
  }
  SafeArrayData data(array);
  if (FAILED(data.status())) return PlainComError("SafeArrayAccessData", data.status());
  // The raw elements are reinterpreted as T, so T must have exactly the width of the array's
  // element type; FromVariant pairs them up.
  const T* items = static_cast<const T*>(data.data());
  std::vector<std::string> texts;
  for (LONG i = 0; i <= upper - lower; ++i) {
    // VARIANT_BOOL is a 16-bit integer whose true value is -1; without this branch the list would
    // hold "-1" instead of "true".
    if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
      texts.push_back(DecimalText(items[i] != VARIANT_FALSE));
    } else {
      texts.push_back(DecimalText(items[i]));
    }
  }
  return Value::Strings(std::move(texts));
}

// One property value, read by its VARIANT type at the right width.
Result<Value> FromVariant(const VARIANT& v) {
  // The array flag is combined with the element type, so it is tested before the plain switch. A
  // byte array has type 0x2011, and masking leaves 0x11, VT_UI1.
  if ((v.vt & VT_ARRAY) != 0) {
    // A by-reference array is held through another union member, so parray must not be read for
    // it.
    if ((v.vt & VT_BYREF) != 0) return Value::Null();
    SAFEARRAY* array = v.parray;
    if (array == nullptr) return Value::Null();
    switch (v.vt & VT_TYPEMASK) {
      case VT_BSTR: {
        auto items = BstrArray(array);
        if (!items) return items.error();
        std::vector<std::string> texts;
        texts.reserve(items->size());
        for (const std::wstring& s : *items) texts.push_back(win32::WideToUtf8(s));
        return Value::Strings(std::move(texts));
      }
      case VT_I1: return NumberArray<signed char>(array);
      case VT_UI1: return NumberArray<unsigned char>(array);
      case VT_I2: return NumberArray<SHORT>(array);
      case VT_UI2: return NumberArray<USHORT>(array);
      case VT_I4: return NumberArray<LONG>(array);
      case VT_UI4: return NumberArray<ULONG>(array);
      case VT_I8: return NumberArray<LONGLONG>(array);
      case VT_UI8: return NumberArray<ULONGLONG>(array);
      case VT_R4: return NumberArray<float>(array);
      case VT_R8: return NumberArray<double>(array);
      case VT_BOOL: return NumberArray<VARIANT_BOOL>(array);
      default: return Value::Null();  // arrays of embedded objects: not read
    }
  }
  // Compares the whole type, so a by-reference scalar matches no case and becomes null. WMI
  // delivers 64-bit integer properties as strings, which therefore stay text here.
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return Value::Null();
    case VT_BSTR:
      // A null BSTR becomes an empty string, which stays distinct from the null value of VT_NULL.
      return Value::String(v.bstrVal != nullptr ? win32::WideToUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)))
                                                : std::string());
    case VT_BOOL: return Value::Bool(v.boolVal != VARIANT_FALSE);
    case VT_I1: return Value::Int(v.cVal);
    case VT_I2: return Value::Int(v.iVal);
    case VT_I4: return Value::Int(v.lVal);
    case VT_INT: return Value::Int(v.intVal);
    case VT_I8: return Value::Int(v.llVal);
    case VT_UI1: return Value::UInt(v.bVal);
    case VT_UI2: return Value::UInt(v.uiVal);
    case VT_UI4: return Value::UInt(v.ulVal);
    case VT_UINT: return Value::UInt(v.uintVal);
    case VT_UI8: return Value::UInt(v.ullVal);
    case VT_R4: return Value::Double(v.fltVal);
    case VT_R8: return Value::Double(v.dblVal);
    default: return Value::Null();  // embedded objects and the like: not read
  }
}

// Holds one locator for its lifetime and opens a new connection per query. Query updates the
// cached names without a lock, so one client must not run two queries at once.
class ComQueryClient final : public QueryClient {
 public:
  Error Init() {
    // The apartment was entered when the member was constructed; a failure there is first reported
    // here, before other COM calls are made.
    if (FAILED(apartment_.status())) return PlainComError("CoInitializeEx", apartment_.status());
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Already set for this process (RPC_E_TOO_LATE) is fine: the process's settings stand.
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
      return PlainComError("CoInitializeSecurity", security);
    }
    const HRESULT hr =
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator_.PutVoid());
    if (FAILED(hr)) return PlainComError("creating the WMI locator (CoCreateInstance)", hr);
    return Error();
  }

  // Returns every row or an error: when a read fails part-way, the rows collected so far are
  // dropped with it. An empty namespace is replaced by root\cimv2, and ns_text keeps the name for
  // messages.
  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    const std::string ns_text = wmi_namespace.empty() ? std::string("root\\cimv2") : std::string(wmi_namespace);
    const std::wstring ns = win32::Utf8ToWide(ns_text);
    ComPtr<IWbemServices> services;
    // Null user and password connect with the identity of the caller.
    HRESULT hr = locator_->ConnectServer(Bstr(ns).get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                         services.Put());
    if (FAILED(hr)) return ComError("ConnectServer", ns_text, hr);
    // Best effort: the defaults already allow local queries where this is refused.
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

    ComPtr<IEnumWbemClassObject> rows;
    // With the return-immediately flag the call may succeed before the query is evaluated, so a
    // bad class or property can first show up in Next below. Forward-only rows can be read once
    // and not rewound.
    hr = services->ExecQuery(Bstr(L"WQL").get(), Bstr(win32::Utf8ToWide(wql)).get(),
                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, rows.Put());
    if (FAILED(hr)) return ComError("ExecQuery", ns_text, hr);

    std::vector<Row> out;
    for (;;) {
      ComPtr<IWbemClassObject> object;
      ULONG returned = 0;
      // Waits without limit for one object. The end of the rows is a success code with returned at
      // 0, which is why the failure test comes before the count.
      hr = rows->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Put(), &returned);
      if (FAILED(hr)) return ComError("reading the rows of a query", ns_text, hr);
      if (returned == 0) break;
      Result<Row> row = ReadRow(*services.get(), ns, ns_text, *object.get());
      if (!row) return row.error();
      out.push_back(std::move(row).value());
    }
    return out;
  }

 private:
  // The names of the class's own properties, from the class definition, kept per namespace
  // and class. Under Wine an instance answers Get of a property the query did not select
  // with WBEM_E_NOT_FOUND, so the instance cannot tell what the class holds.
  Result<const std::vector<std::wstring>*> ClassProperties(IWbemServices& services, const std::wstring& ns,
                                                          std::string_view ns_text, IWbemClassObject& object) {
    Variant class_name;
    HRESULT hr = object.Get(L"__CLASS", 0, class_name.Put(), nullptr, nullptr);
    std::wstring name;
    if (SUCCEEDED(hr) && class_name.get().vt == VT_BSTR && class_name.get().bstrVal != nullptr) {
      name = class_name.get().bstrVal;
    }
    // Gives keys such as root\virtualization\v2:msvm_computersystem. Slashes are not unified, so
    // root/cimv2 and root\cimv2 keep separate entries.
    const std::wstring key = LowerAscii(ns) + L":" + LowerAscii(name);
    // Without a class name the key would be the same for unrelated rows, so the cache is neither
    // searched nor filled.
    if (!name.empty()) {
      auto found = class_properties_.find(key);
      if (found != class_properties_.end()) return &found->second;
    }
    SafeArray names;
    ComPtr<IWbemClassObject> definition;
    if (!name.empty() &&
        SUCCEEDED(services.GetObject(Bstr(name).get(), 0, nullptr, definition.Put(), nullptr)) &&
        SUCCEEDED(definition->GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, names.Put()))) {
      auto list = BstrArray(names.get());
      if (!list) return list.error();
      // Map entries do not move when others are added, so the returned pointer survives later
      // insertions.
      return &class_properties_.insert_or_assign(key, std::move(list).value()).first->second;
    }
    // No class definition to be had: the instance's own property list, not kept.
    hr = object.GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, names.Put());
    if (FAILED(hr)) return ComError("reading the property names of a row", ns_text, hr);
    auto list = BstrArray(names.get());
    if (!list) return list.error();
    // The next uncached row overwrites this list. ReadRow finishes with the pointer before it
    // returns, so the list need not live longer.
    uncached_ = std::move(list).value();
    return &uncached_;
  }

  Result<Row> ReadRow(IWbemServices& services, const std::wstring& ns, std::string_view ns_text,
                      IWbemClassObject& object) {
    auto names = ClassProperties(services, ns, ns_text, object);
    if (!names) return names.error();
    Row row;
    row.properties.reserve((*names)->size());
    // Goes through all listed properties, not just the selected ones, so an unselected property is
    // present with a null value instead of missing from the row.
    for (const std::wstring& property : **names) {
      Variant value;
      CIMTYPE type = 0;
      const HRESULT hr = object.Get(property.c_str(), 0, value.Put(), &type, nullptr);
      if (hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND)) {  // not selected by the query (Wine); Windows gives null
        row.properties.emplace_back(win32::WideToUtf8(property), Value::Null());
        continue;
      }
      if (FAILED(hr)) return ComError("reading property " + win32::WideToUtf8(property), ns_text, hr);
      Result<Value> converted = FromVariant(value.get());
      if (!converted) return converted.error();
      row.properties.emplace_back(win32::WideToUtf8(property), std::move(converted).value());
    }
    return row;
  }

  win32::ComApartment apartment_{COINIT_MULTITHREADED};  // first: torn down last
  ComPtr<IWbemLocator> locator_;
  // Grows by one entry per namespace and class and is not emptied while the client lives, so a
  // class definition is read once rather than for each row.
  std::map<std::wstring, std::vector<std::wstring>> class_properties_;
  std::vector<std::wstring> uncached_;
};

}  // namespace

// Hands out the client after Init has succeeded; on failure the half-built client is destroyed
// here and its error returned.
Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient() {
  auto client = std::make_unique<ComQueryClient>();
  if (Error err = client->Init()) return err;
  return std::unique_ptr<QueryClient>(std::move(client));
}

}  // namespace hv::wmi
