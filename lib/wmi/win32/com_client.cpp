/*
 * Runs WQL queries over COM and turns the objects WMI returns into Rows. Init must succeed first;
 * then Read takes the deadline left by SetQueryDeadline, gets the namespace's connection from
 * Services, starts the query and pulls objects in batches. ReadRow walks the property names that
 * ClassProperties supplies and hands each VARIANT with its CIM type to ValueFromVariant.
 * Connections and column tables are kept in the client without a lock, so one thread must make the
 * client and run its queries one at a time. A failure ends the query but leaves the rows already
 * read in the result.
 */
#include "lib/wmi/win32/com_client.h"

#include <wbemidl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "lib/util/env.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/utf16.h"
#include "lib/wmi/win32/com_ptr.h"

namespace hv::wmi {

using win32::Bstr;
using win32::ComPtr;
using win32::SafeArray;
using win32::SafeArrayData;
using win32::Variant;

// The cast to 32 bits drops the sign extension: WBEM_E_INVALID_NAMESPACE arrives as the negative
// number -2147217394 and becomes 0x8004100E again, which the case labels can match.
FailureKind FailureKindOf(std::int64_t hresult) {
  switch (static_cast<std::uint32_t>(hresult)) {
    case WBEM_E_INVALID_NAMESPACE: return FailureKind::kInvalidNamespace;
    case WBEM_E_INVALID_CLASS: return FailureKind::kInvalidClass;
    // These three codes share one kind; a caller that must tell them apart needs the code stored
    // in the error.
    case WBEM_E_INVALID_QUERY:
    case WBEM_E_INVALID_QUERY_TYPE:
    case WBEM_E_INVALID_PROPERTY: return FailureKind::kInvalidQuery;
    case WBEM_E_NOT_FOUND: return FailureKind::kPropertyNotFound;
    default: return FailureKind::kOther;
  }
}

// An empty result means the code has no name here; ComError then shows the bare HRESULT.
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
    // The general COM code differs from WBEM_E_ACCESS_DENIED but means the same to a reader. It is
    // a signed HRESULT, so it needs the cast to serve as a label of this unsigned switch.
    case static_cast<std::uint32_t>(E_ACCESSDENIED): return "access denied";
    default: return "";
  }
}

namespace {

// For calls outside any namespace or query. It does not go through MakeWmiError, so the error
// carries no FailureKind.
Error PlainComError(std::string_view call, HRESULT hr) {
  return Error(std::string(call) + " failed: HRESULT " + win32::HResultHex(hr), OsCode::Hresult(static_cast<std::uint32_t>(hr)));
}

// Builds, for example, "ExecQuery in namespace root\cimv2 failed: invalid class (code)", and sets
// the FailureKind from the same HRESULT so that IsFailure works on the result.
Error ComError(std::string_view call, std::string_view wmi_namespace, HRESULT hr) {
  const std::string code = win32::HResultHex(hr);
  std::string name = WbemErrorName(hr);
  std::string text = Sprintf("%s in namespace %s failed: ", call, wmi_namespace);
  text += name.empty() ? std::string("HRESULT ") + code : name + " (" + code + ")";
  return MakeWmiError(FailureKindOf(hr), std::move(text), OsCode::Hresult(static_cast<std::uint32_t>(hr)));
}

// The number of items of a one-dimensional SAFEARRAY; any other shape is an error that names
// what the array was.
Result<LONG> ItemCount(SAFEARRAY* array, std::string_view what) {
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return Error(std::string(what) + " has an unexpected shape");
  }
  // Both bounds are inclusive: 0 and 4 give 5 items. An empty array has its upper bound one below
  // the lower, which gives 0.
  return upper - lower + 1;
}

// The strings of a one-dimensional SAFEARRAY of BSTR.
Result<std::vector<std::wstring>> BstrArray(SAFEARRAY* array) {
  std::vector<std::wstring> out;
  // A null array counts as an empty list, not as an error; ItemCount is not asked about it.
  if (array == nullptr) return out;
  HV_ASSIGN_OR_RETURN(const LONG count, ItemCount(array, "WMI string array"));
  // The items pointer below is valid only while the array's data is being accessed, so this object
  // must live until the loop is done.
  SafeArrayData data(array);
  if (FAILED(data.status())) return PlainComError("SafeArrayAccessData", data.status());
  const BSTR* items = static_cast<const BSTR*>(data.data());
  for (LONG i = 0; i < count; ++i) {
    // The length comes from the BSTR itself, so embedded zero characters survive. A null BSTR is a
    // valid empty string and keeps its place in the list.
    out.emplace_back(items[i] != nullptr ? std::wstring(items[i], SysStringLen(items[i])) : std::wstring());
  }
  return out;
}

template <class T>
std::string DecimalText(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return FormatFloatDefault(static_cast<double>(value));
  } else {
    // to_string widens the one-byte types to int, so a byte of 65 prints as "65" and not as a
    // letter.
    return std::to_string(value);
  }
}

// The integer as the CIM type says: unsigned types of up to 32 bits (and char16, a UTF-16
// code unit) arrive in wider or signed VARIANT members, so the value is cut to the CIM
// width and read unsigned.
template <class T>
std::string CimIntegerText(T value, CIMTYPE cim) {
  // The type of an array property is its element type with CIM_FLAG_ARRAY added; with the flag
  // left in, no case would match. A LONG of -1 in a uint32 array then becomes "4294967295", and in
  // a sint32 array it stays "-1".
  switch (cim & ~CIM_FLAG_ARRAY) {
    case CIM_UINT8: return std::to_string(static_cast<std::uint8_t>(value));
    case CIM_UINT16:
    case CIM_CHAR16: return std::to_string(static_cast<std::uint16_t>(value));
    case CIM_UINT32: return std::to_string(static_cast<std::uint32_t>(value));
    case CIM_SINT8: return std::to_string(static_cast<std::int8_t>(value));
    default: return DecimalText(value);
  }
}

// The counterpart of CimIntegerText for single values, with the same cuts: a VT_I4 of -2147483648
// for a uint32 property becomes 2147483648. Types not listed keep their signed value.
Value CimInteger(std::int64_t value, CIMTYPE cim) {
  switch (cim & ~CIM_FLAG_ARRAY) {
    case CIM_UINT8: return Value::UInt(static_cast<std::uint8_t>(value));
    case CIM_UINT16:
    case CIM_CHAR16: return Value::UInt(static_cast<std::uint16_t>(value));
    case CIM_UINT32: return Value::UInt(static_cast<std::uint32_t>(value));
    case CIM_SINT8: return Value::Int(static_cast<std::int8_t>(value));
    default: return Value::Int(value);
  }
}

// Arrays of numbers or booleans become lists of their decimal texts. (VARIANT_BOOL and the
// 16-bit integers are the same C++ type, so the VARIANT type says which is meant.)
template <class T, bool kTruthValues = false>
Result<Value> NumberArray(SAFEARRAY* array, CIMTYPE cim) {
  HV_ASSIGN_OR_RETURN(const LONG count, ItemCount(array, "WMI array"));
  SafeArrayData data(array);
  if (FAILED(data.status())) return PlainComError("SafeArrayAccessData", data.status());
  const T* items = static_cast<const T*>(data.data());
  std::vector<std::string> texts;
  for (LONG i = 0; i < count; ++i) {
    if constexpr (kTruthValues) {
      // VARIANT_TRUE is -1, so the item is compared with VARIANT_FALSE and not printed as a
      // number.
      texts.push_back(DecimalText(items[i] != VARIANT_FALSE));
    } else if constexpr (std::is_integral_v<T>) {
      texts.push_back(CimIntegerText(items[i], cim));
    } else {
      texts.push_back(DecimalText(items[i]));
    }
  }
  return Value::Strings(std::move(texts));
}

}  // namespace

// A type that is not handled gives null instead of an error, so one unusual property does not cost
// the row. Errors come only from arrays: a shape other than one dimension, or data that cannot be
// accessed.
Result<Value> ValueFromVariant(const VARIANT& v, CIMTYPE cim) {
  if ((v.vt & VT_ARRAY) != 0) {
    // Must come before parray is read: with VT_BYREF the same union member holds a pointer to the
    // array pointer.
    if ((v.vt & VT_BYREF) != 0) return Value::Null();
    SAFEARRAY* array = v.parray;
    if (array == nullptr) return Value::Null();
    switch (v.vt & VT_TYPEMASK) {
      case VT_BSTR: {
        HV_ASSIGN_OR_RETURN(const std::vector<std::wstring> items, BstrArray(array));
        std::vector<std::string> texts;
        texts.reserve(items.size());
        for (const std::wstring& s : items) texts.push_back(win32::Narrow(s));
        return Value::Strings(std::move(texts));
      }
      // The C++ type must have the size of the array's elements, since NumberArray steps through
      // the raw data with it. The CIM type only decides how each integer is then read.
      case VT_I1: return NumberArray<signed char>(array, cim);
      case VT_UI1: return NumberArray<unsigned char>(array, cim);
      case VT_I2: return NumberArray<SHORT>(array, cim);
      case VT_UI2: return NumberArray<USHORT>(array, cim);
      case VT_I4: return NumberArray<LONG>(array, cim);
      case VT_UI4: return NumberArray<ULONG>(array, cim);
      case VT_I8: return NumberArray<LONGLONG>(array, cim);
      case VT_UI8: return NumberArray<ULONGLONG>(array, cim);
      case VT_R4: return NumberArray<float>(array, cim);
      case VT_R8: return NumberArray<double>(array, cim);
      case VT_BOOL: return NumberArray<VARIANT_BOOL, true>(array, cim);
      default: return Value::Null();  // arrays of embedded objects: not read
    }
  }
  // The whole vt is compared, flags included, so a scalar passed by reference falls to the default
  // and its pointer is not taken for a value.
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: return Value::Null();
    case VT_BSTR:
      // A null BSTR means the empty string in COM, so it gives an empty text and not a null value.
      return Value::String(v.bstrVal != nullptr ? win32::Narrow(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)))
                                                : std::string());
    case VT_BOOL: return Value::Bool(v.boolVal != VARIANT_FALSE);
    case VT_I1: return CimInteger(v.cVal, cim);
    case VT_I2: return CimInteger(v.iVal, cim);
    case VT_I4: return CimInteger(v.lVal, cim);
    case VT_INT: return CimInteger(v.intVal, cim);
    case VT_I8: return Value::Int(v.llVal);
    // Unsigned members already hold the value as meant, so the CIM type is not needed from here
    // on.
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

namespace {

// HRESULTs that mean the connection to the WMI service is gone (the service restarted):
// the namespace is connected again once.
bool ConnectionLost(HRESULT hr) {
  // Read asks this only about ExecQuery, when no row has been delivered yet; starting again later
  // would repeat rows already read. A connection lost while rows are read fails that query, and
  // the next ExecQuery that reports the loss replaces it.
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80010108u:  // RPC_E_DISCONNECTED
    case 0x800706BAu:  // RPC_S_SERVER_UNAVAILABLE
    case 0x800706BEu:  // RPC_S_CALL_FAILED
    case static_cast<std::uint32_t>(WBEM_E_TRANSPORT_FAILURE):
    case static_cast<std::uint32_t>(WBEM_E_SHUTTING_DOWN): return true;
    default: return false;
  }
}

// Rows asked of the enumerator per call, and the longest wait of one call.
constexpr ULONG kRowBatch = 64;
// In milliseconds. The cap also keeps the wait within a LONG, however long the limit is.
constexpr long long kLongestNext = 1000;

// Constructing the client enters the COM apartment through apartment_, so it must be made, used
// and destroyed on the same thread.
class ComQueryClient final : public QueryClient {
 public:
  Error Init() {
    // The constructor cannot return an error, so the result of entering the apartment is checked
    // here, before any other COM call.
    if (FAILED(apartment_.status())) return PlainComError("CoInitializeEx", apartment_.status());
    // This applies to the whole process and is accepted once, so the client a fresh worker makes
    // after an abandonment normally gets RPC_E_TOO_LATE.
    const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Already set for this process (RPC_E_TOO_LATE) is fine: the process's settings stand.
    if (FAILED(security) && security != RPC_E_TOO_LATE) {
      return PlainComError("CoInitializeSecurity", security);
    }
    // Services uses locator_ without a check, so no query may run unless this succeeded.
    const HRESULT hr =
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator_.PutVoid());
    if (FAILED(hr)) return PlainComError("creating the WMI locator (CoCreateInstance)", hr);
    return Error();
  }

  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    QueryRows read = Read(wmi_namespace, wql);
    // Rows read before the failure are dropped here; a caller that wants them uses Read.
    if (!read.error.ok()) return read.error;
    return std::move(read.value);
  }

  void SetQueryDeadline(QueryClock::time_point deadline, std::chrono::milliseconds limit) override {
    // Holds for the next Read only, which clears it.
    deadline_ = deadline;
    limit_ = limit;
  }

  QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override {
    // Without a deadline from the session, the default one counts from now.
    const std::chrono::milliseconds limit = deadline_ == QueryClock::time_point{} ? kDefaultQueryDeadline : limit_;
    const QueryClock::time_point deadline =
        deadline_ == QueryClock::time_point{} ? QueryClock::now() + kDefaultQueryDeadline : deadline_;
    // Used up by this query. Left in place, it would make a later Read with no deadline of its own
    // time out at once.
    deadline_ = {};
    QueryRows out;
    const std::string ns_text = wmi_namespace.empty() ? std::string("root\\cimv2") : std::string(wmi_namespace);
    const std::wstring ns = win32::Widen(ns_text);
    // Namespace names do not depend on case, so ROOT\CIMV2 and root\cimv2 share one connection.
    const std::wstring key = util::ToLowerAscii(ns);
    const Bstr language(L"WQL");
    const Bstr text(win32::Widen(wql));
    ComPtr<IEnumWbemClassObject> rows;
    IWbemServices* services = nullptr;
    // Runs at most twice: a lost connection on attempt 0 leads to a new one, and any failure on
    // attempt 1 is returned.
    for (int attempt = 0;; ++attempt) {
      auto connected = Services(key, ns, ns_text);
      if (!connected.ok()) {
        out.error = connected.error();
        return out;
      }
      // Borrowed from services_, which keeps the reference. It stays valid while the rows are
      // read, because only the erase below removes an entry.
      services = *connected;
      // With WBEM_FLAG_RETURN_IMMEDIATELY the call may succeed before the query has been carried
      // out, so a fault such as an unknown class can show up only in Next.
      const HRESULT hr = services->ExecQuery(language.get(), text.get(),
                                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                             rows.Put());
      if (SUCCEEDED(hr)) break;
      if (attempt == 0 && ConnectionLost(hr)) {
        // Without this, Services would hand back the same dead connection.
        services_.erase(key);
        continue;
      }
      out.error = ComError("ExecQuery", ns_text, hr);
      return out;
    }

    out.reading = true;
    for (;;) {
      // Next waits at most until the deadline (WBEM_S_TIMEDOUT then), so a provider that
      // stops delivering rows ends the query here instead of holding the session's worker.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - QueryClock::now()).count();
      // The time left is rounded up, so 0.4 ms counts as 1 and the query ends only when the
      // deadline has come. The check also keeps negative waits from Next, where -1 means to wait
      // without limit.
      if (left <= 0) {
        out.error = QueryTimedOut(ns_text, wql, limit);
        return out;
      }
      IWbemClassObject* batch[kRowBatch] = {};
      ULONG returned = 0;
      // With 2500 ms left the call waits up to 1000 ms, with 300 ms left up to 300. It returns
      // early once 64 objects are there or the enumeration ends.
      const HRESULT hr = rows->Next(static_cast<LONG>(std::min<long long>(left, kLongestNext)), kRowBatch, batch,
                                    &returned);
      // Every reference in the batch gets an owner before the first row is converted, so the early
      // return on a bad row still releases the rest.
      std::vector<ComPtr<IWbemClassObject>> objects(returned);
      for (ULONG i = 0; i < returned && i < kRowBatch; ++i) *objects[i].Put() = batch[i];
      for (ComPtr<IWbemClassObject>& object : objects) {
        Result<Row> row = ReadRow(*services, ns, ns_text, *object.get());
        if (!row.ok()) {
          out.error = row.error();
          return out;
        }
        out.value.push_back(std::move(row).value());
      }
      // Looked at only after the batch is stored, so objects delivered together with an error are
      // kept.
      if (FAILED(hr)) {
        out.error = ComError("reading the rows of a query", ns_text, hr);
        return out;
      }
      // Must come before the test for a short batch: a timed-out call that brought 10 of 64 rows
      // would otherwise pass for the end.
      if (hr == WBEM_S_TIMEDOUT) continue;                   // fewer rows than asked so far: wait on
      if (hr == WBEM_S_FALSE || returned < kRowBatch) break;  // the enumeration is done
    }
    return out;
  }

 private:
  // The namespace's services, connected on first use and kept.
  Result<IWbemServices*> Services(const std::wstring& key, const std::wstring& ns, const std::string& ns_text) {
    // The pointer returned belongs to services_ and holds until the entry is erased. A failed
    // connection is not stored, so the next query tries again.
    auto found = services_.find(key);
    if (found != services_.end()) return found->second.get();
    ComPtr<IWbemServices> services;
    const HRESULT hr = locator_->ConnectServer(Bstr(ns).get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                               services.Put());
    if (FAILED(hr)) return ComError("ConnectServer", ns_text, hr);
    // Best effort: the defaults already allow local queries where this is refused.
    CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    return services_.emplace(key, std::move(services)).first->second.get();
  }

  // The class's own properties, from the class definition, kept per namespace and class:
  // their wide names (for IWbemClassObject::Get) and the column table the rows share. Under
  // Wine an instance answers Get of a property the query did not select with
  // WBEM_E_NOT_FOUND, so the instance cannot tell what the class holds.
  struct ClassColumns {
    // names[i] and position i of columns are the same property; ReadRow relies on this when it
    // reads by one and stores by the other.
    std::vector<std::wstring> names;
    std::shared_ptr<const Columns> columns;
  };
  static ClassColumns MakeClassColumns(std::vector<std::wstring> names) {
    std::vector<std::string> narrow;
    narrow.reserve(names.size());
    for (const std::wstring& name : names) narrow.push_back(win32::Narrow(name));
    return ClassColumns{std::move(names), std::make_shared<const Columns>(std::move(narrow))};
  }

  // Finds the columns in three steps: the kept table, the class definition, the object itself. The
  // result may point to uncached_, which a later call can overwrite, so use it before calling
  // again.
  Result<const ClassColumns*> ClassProperties(IWbemServices& services, const std::wstring& ns,
                                              std::string_view ns_text, IWbemClassObject& object) {
    Variant class_name;
    // Asked of each object, since a query on a base class can return instances of several derived
    // classes.
    HRESULT hr = object.Get(L"__CLASS", 0, class_name.Put(), nullptr, nullptr);
    std::wstring name;
    if (SUCCEEDED(hr) && class_name.get().vt == VT_BSTR && class_name.get().bstrVal != nullptr) {
      name = class_name.get().bstrVal;
    }
    // The namespace is part of the key because two namespaces may define a class of the same name
    // differently.
    const std::wstring key = util::ToLowerAscii(ns) + L":" + util::ToLowerAscii(name);
    if (!name.empty()) {
      auto found = class_properties_.find(key);
      if (found != class_properties_.end()) return &found->second;
    }
    SafeArray names;
    ComPtr<IWbemClassObject> definition;
    // WBEM_FLAG_NONSYSTEM_ONLY leaves out system properties such as __CLASS, so they do not become
    // columns.
    if (!name.empty() &&
        SUCCEEDED(services.GetObject(Bstr(name).get(), 0, nullptr, definition.Put(), nullptr)) &&
        SUCCEEDED(definition->GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, names.Put()))) {
      HV_ASSIGN_OR_RETURN(std::vector<std::wstring> list, BstrArray(names.get()));
      // A std::map does not move its elements when others are added, so this pointer stays good.
      // The entry is kept for the client's lifetime, also across a reconnect.
      return &class_properties_.insert_or_assign(key, MakeClassColumns(std::move(list))).first->second;
    }
    // No class definition to be had: the instance's own property list, not kept.
    hr = object.GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, names.Put());
    if (FAILED(hr)) return ComError("reading the property names of a row", ns_text, hr);
    HV_ASSIGN_OR_RETURN(std::vector<std::wstring> list, BstrArray(names.get()));
    // Rows in succession with the same names share one table. Rows already returned hold their own
    // reference to the old table, so replacing it does not touch them.
    if (uncached_.names != list) uncached_ = MakeClassColumns(std::move(list));
    return &uncached_;
  }

  Result<Row> ReadRow(IWbemServices& services, const std::wstring& ns, std::string_view ns_text,
                      IWbemClassObject& object) {
    // An error here or at any property below fails the whole row, and Read then ends the query.
    HV_ASSIGN_OR_RETURN(const ClassColumns* columns, ClassProperties(services, ns, ns_text, object));
    Row row(columns->columns);
    for (std::uint32_t i = 0; i < columns->names.size(); ++i) {
      const std::wstring& property = columns->names[i];
      Variant value;
      CIMTYPE type = 0;
      // The CIM type is fetched with the value because the VARIANT alone cannot tell a uint32 from
      // a sint32.
      const HRESULT hr = object.Get(property.c_str(), 0, value.Put(), &type, nullptr);
      // Not selected by the query: Wine says so, Windows gives null. Either reads as null.
      if (hr == static_cast<HRESULT>(WBEM_E_NOT_FOUND)) continue;
      if (FAILED(hr)) return ComError("reading property " + win32::Narrow(property), ns_text, hr);
      HV_ASSIGN_OR_RETURN(Value converted, ValueFromVariant(value.get(), type));
      // Positions rise with i, so each value goes to the end of the row's sorted list; nulls are
      // not stored.
      row.Set(i, std::move(converted));
    }
    return row;
  }

  win32::ComApartment apartment_{COINIT_MULTITHREADED};  // first: torn down last
  ComPtr<IWbemLocator> locator_;
  std::map<std::wstring, ComPtr<IWbemServices>> services_;  // by lower-case namespace
  // By lower-case namespace and class name, joined with a colon.
  std::map<std::wstring, ClassColumns> class_properties_;
  // The latest property list taken from an object whose class definition could not be read.
  ClassColumns uncached_;
  // The zero time point means that no deadline is set.
  QueryClock::time_point deadline_{};
  std::chrono::milliseconds limit_{0};
};

}  // namespace

std::chrono::milliseconds PlatformQueryDeadline() {
  return util::LookupEnvMilliseconds("HYPERV_SIM_WMI_DEADLINE_MS").value_or(kDefaultQueryDeadline);
}

Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient() {
  // Call this on the thread that will run the queries. If Init fails, the client is destroyed
  // here, on the thread that entered the apartment.
  auto client = std::make_unique<ComQueryClient>();
  HV_RETURN_IF_ERROR(client->Init());
  return std::unique_ptr<QueryClient>(std::move(client));
}

}  // namespace hv::wmi
