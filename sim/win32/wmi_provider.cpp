/*
 * Implements the WMI client interfaces as in-process COM objects whose data comes from a
 * ProviderProcess. Control runs down a chain: LocatorFactory creates a Locator, ConnectServer
 * gives a Services for one namespace, ExecQuery gives a QueryEnumerator, and its Next builds a
 * ClassObject per row; GetObject builds a ClassObject for a class definition. Factory, locator and
 * services share the provider and send it requests through Ask, while enumerators and class
 * objects work from the decoded answer and need the host no more. Each object is born with one
 * reference, which passes to whoever receives it, and is counted in g_objects until its last
 * Release.
 */
#include "sim/win32/wmi_provider.h"

#include <wbemidl.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/util/win32/utf16.h"
#include "lib/wmi/client.h"
#include "sim/cim_type.h"
#include "sim/text.h"
#include "sim/provider_wire.h"

namespace hv::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Raised and lowered by the RefCounted constructor and destructor, and read by
// ProviderObjectCount.
std::atomic<long> g_objects{0};

// The reference count and object count every provider object shares.
class RefCounted {
 public:
  RefCounted() { ++g_objects; }
  // Virtual because ReleaseImpl deletes through this base, while the object is one of the derived
  // COM classes.
  virtual ~RefCounted() { --g_objects; }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 protected:
  ULONG AddRefImpl() { return static_cast<ULONG>(++refs_); }
  ULONG ReleaseImpl() {
    // The new count is kept in a local variable: after the delete, refs_ no longer exists. The
    // atomic decrement gives 0 to exactly one caller, so the object is deleted once.
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  // Starts at 1, the creator's reference. That is why methods can store a new object in an out
  // parameter without calling AddRef.
  std::atomic<long> refs_{1};
};

// RefCounted does not derive from IUnknown, so it cannot override AddRef and Release itself. Each
// COM class expands this macro in its own body, and where a class has two interfaces, as Services
// does, the one pair overrides both.
#define HV_SIM_REFCOUNT                                             \
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); } \
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

// The caller owns the result and frees it with SysFreeString. The length is passed explicitly, so
// the text may contain zero characters. Null means that memory ran out; an empty text still gives
// a BSTR of length 0.
BSTR AllocBstr(std::string_view utf8) {
  const std::wstring wide = win32::Widen(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Takes the length from the BSTR's own prefix, so the argument must be a real BSTR and not a plain
// wide string. Null is read as empty text.
std::string NarrowBstr(const BSTR text) {
  if (text == nullptr) return {};
  return win32::Narrow(std::wstring_view(text, SysStringLen(text)));
}

// The VARIANT type that holds one item of a CIM type, as WMI hands it over.
VARTYPE ItemVarType(PropertyType type) {
  // PutItem and ToVariant must agree with this table. Unsigned 16-bit values get the wider VT_I4
  // because 65535 does not fit a signed 16-bit field, and 64-bit integers travel as decimal text.
  switch (type.type) {
    case CimType::kBoolean: return VT_BOOL;
    case CimType::kReal32: return VT_R4;
    case CimType::kReal64: return VT_R8;
    case CimType::kUint8: return VT_UI1;
    case CimType::kSint8:
    case CimType::kSint16:
    case CimType::kChar16: return VT_I2;
    case CimType::kUint16:
    case CimType::kUint32:
    case CimType::kSint32: return VT_I4;
    default: return VT_BSTR;  // strings, date-times, references, 64-bit integers
  }
}

// Writes one array item, given as its text, into the array at position i.
HRESULT PutItem(SAFEARRAY* array, LONG i, VARTYPE vt, const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // SafeArrayPutElement copies as many bytes as the array's element type has, so each case passes
  // a variable of exactly that width. vt must be the type the array was created with.
  switch (vt) {
    case VT_BSTR: {
      BSTR b = AllocBstr(text);
      const HRESULT hr = SafeArrayPutElement(array, &i, b);  // copies the string
      SysFreeString(b);
      return hr;
    }
    case VT_BOOL: {
      // Any text other than "true", in whatever case, is stored as false.
      VARIANT_BOOL b = EqualFoldAscii(text, "true") ? VARIANT_TRUE : VARIANT_FALSE;
      return SafeArrayPutElement(array, &i, &b);
    }
    case VT_R4:
    case VT_R8: {
      double d = 0;
      // A text that is not a number leaves d at 0, and the same goes for n in the integer case
      // below.
      std::from_chars(first, last, d);
      if (vt == VT_R4) {
        float f = static_cast<float>(d);
        return SafeArrayPutElement(array, &i, &f);
      }
      return SafeArrayPutElement(array, &i, &d);
    }
    default: {
      // Parsed in 64 bits so that the whole uint32 range and negative numbers both fit before
      // narrowing.
      std::int64_t n = 0;
      std::from_chars(first, last, n);
      if (vt == VT_UI1) {
        BYTE b = static_cast<BYTE>(n);
        return SafeArrayPutElement(array, &i, &b);
      }
      if (vt == VT_I2) {
        // A char16 item above 32767 keeps its bits and turns negative: "65535" is stored as -1.
        SHORT s = static_cast<SHORT>(n);
        return SafeArrayPutElement(array, &i, &s);
      }
      // Going through uint32 keeps the low 32 bits: "4294967295" becomes 0xFFFFFFFF and is stored
      // as -1, while "-1" gives the same bits.
      LONG l = static_cast<LONG>(static_cast<std::uint32_t>(n));
      return SafeArrayPutElement(array, &i, &l);
    }
  }
}

// A value in the VARIANT form of its CIM type.
HRESULT ToVariant(const wmi::Value& value, PropertyType type, VARIANT* out) {
  // Overwrites out without releasing what it held, so the caller must pass a VARIANT that owns
  // nothing. On success the caller owns any string or array in it and frees them with
  // VariantClear.
  VariantInit(out);
  using Kind = wmi::Value::Kind;
  switch (value.kind) {
    case Kind::kNull: out->vt = VT_NULL; return S_OK;
    case Kind::kString:
      out->vt = VT_BSTR;
      out->bstrVal = AllocBstr(value.text);
      return out->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    case Kind::kBool:
      out->vt = VT_BOOL;
      out->boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case Kind::kInt:
      // The VARIANT type follows the CIM type and not the size of the value: a sint8 or sint16 is
      // VT_I2, any other signed integer here is VT_I4.
      if (ItemVarType(type) == VT_I2) {
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(value.integer);
      } else {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(value.integer);
      }
      return S_OK;
    case Kind::kUInt:
      if (type.type == CimType::kUint8) {
        out->vt = VT_UI1;
        out->bVal = static_cast<BYTE>(value.unsigned_integer);
      } else if (type.type == CimType::kChar16) {  // a UTF-16 code unit in a signed 16-bit VARIANT
        out->vt = VT_I2;
        // Code unit 0xFFFE arrives as -2; a reader gets it back by converting to an unsigned
        // 16-bit value.
        out->iVal = static_cast<SHORT>(static_cast<std::uint16_t>(value.unsigned_integer));
      } else {  // uint16 and uint32 arrive in a signed 32-bit VARIANT
        out->vt = VT_I4;
        // A uint32 of 4294967295 arrives as -1 with the same bits, the same form PutItem gives to
        // array items.
        out->lVal = static_cast<LONG>(static_cast<std::uint32_t>(value.unsigned_integer));
      }
      return S_OK;
    case Kind::kDouble:
      if (type.type == CimType::kReal32) {
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(value.real);
      } else {
        out->vt = VT_R8;
        out->dblVal = value.real;
      }
      return S_OK;
    case Kind::kStringArray: {
      const VARTYPE vt = ItemVarType(type);
      // An empty list gives an array of no items, which a reader can tell apart from VT_NULL.
      SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(value.texts.size()));
      if (array == nullptr) return E_OUTOFMEMORY;
      for (LONG i = 0; i < static_cast<LONG>(value.texts.size()); ++i) {
        const HRESULT hr = PutItem(array, i, vt, value.texts[static_cast<std::size_t>(i)]);
        if (FAILED(hr)) {
          // Also frees the items already copied in; out is still VT_EMPTY at this point, so the
          // caller has nothing to clean up.
          SafeArrayDestroy(array);
          return hr;
        }
      }
      // The array flag is combined with the item type: a string array is VT_ARRAY | VT_BSTR,
      // 0x2000 | 8 = 0x2008.
      out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
      out->parray = array;
      return S_OK;
    }
  }
  // Reached only by a kind that none of the cases handles; it is passed on as null.
  out->vt = VT_NULL;
  return S_OK;
}

// The system properties an object answers, in the order WMI lists them.
constexpr const wchar_t* kSystemProperties[] = {L"__GENUS",          L"__CLASS",     L"__SUPERCLASS", L"__DYNASTY",
                                                L"__RELPATH",        L"__PROPERTY_COUNT", L"__DERIVATION",
                                                L"__SERVER",         L"__NAMESPACE", L"__PATH"};

// One class definition or one instance.
class ClassObject final : public IWbemClassObject, public RefCounted {
 public:
  // values empty: the class definition.
  ClassObject(std::shared_ptr<const wire::ClassInfo> cls, std::string wmi_namespace, std::vector<wmi::Value> values)
      : cls_(std::move(cls)), namespace_(std::move(wmi_namespace)), values_(std::move(values)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemClassObject)) {
      *out = static_cast<IWbemClassObject*>(this);
      // The pointer handed out carries its own reference, which the caller gives back with
      // Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HV_SIM_REFCOUNT

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
    const std::string property = win32::Narrow(name);
    // Names that begin with two underscores are looked up among the system properties alone and
    // never reach the class's columns.
    if (property.starts_with("__")) return GetSystem(property, value, type, flavor);
    const auto at = cls_->columns.Find(property);
    if (!at) return WBEM_E_NOT_FOUND;
    // Columns, types and values run in parallel, so one index serves all three. A class definition
    // has no values, and each of its properties reads as null with its declared type.
    const wmi::Value& v = is_class() ? kNull : values_[*at];
    // The VARIANT and the reported CIMTYPE both come from this one result, so they cannot
    // disagree.
    const PropertyType served = ServedType(v, cls_->types[*at]);
    if (value != nullptr) {
      const HRESULT hr = ToVariant(v, served, value);
      // On failure type and flavor are left as the caller passed them.
      if (FAILED(hr)) return hr;
    }
    if (type != nullptr) *type = served.Cim();
    if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_LOCAL;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG flags, VARIANT*, SAFEARRAY** names) override {
    if (names == nullptr) return WBEM_E_INVALID_PARAMETER;
    // The qualifier name and value arguments are ignored; the flags alone decide the list.
    const std::vector<std::wstring> list = Names(flags);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.size()));
    if (array == nullptr) return WBEM_E_OUT_OF_MEMORY;
    for (LONG i = 0; i < static_cast<LONG>(list.size()); ++i) {
      BSTR b = SysAllocString(list[static_cast<std::size_t>(i)].c_str());
      const HRESULT hr = SafeArrayPutElement(array, &i, b);
      // The array holds its own copy of the string, so this one is freed whether or not the put
      // succeeded.
      SysFreeString(b);
      if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
      }
    }
    *names = array;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG flags) override {
    std::lock_guard lock(mu_);
    // The list is fixed here and Next walks it. A second call starts over, with the new flags,
    // even in the middle of a walk.
    enumeration_ = Names(flags);
    position_ = 0;
    return WBEM_S_NO_ERROR;
  }
  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    std::lock_guard lock(mu_);
    // Also the answer when BeginEnumeration was not called or EndEnumeration has run, since the
    // list is then empty.
    if (position_ >= enumeration_.size()) return WBEM_S_NO_MORE_DATA;
    // The position moves on before the value is read, so a property whose Get fails is not
    // returned a second time.
    const std::wstring& property = enumeration_[position_++];
    if (name != nullptr) *name = SysAllocString(property.c_str());
    // Called with mu_ held, which works because Get does not lock it; std::mutex cannot be locked
    // twice by one thread.
    return Get(property.c_str(), 0, value, type, flavor);
  }
  HRESULT STDMETHODCALLTYPE EndEnumeration() override {
    std::lock_guard lock(mu_);
    enumeration_.clear();
    position_ = 0;
    return WBEM_S_NO_ERROR;
  }
  // The copy shares the class description and has its own values. An enumeration in progress is
  // not carried over: the copy starts with an empty list.
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) override {
    if (copy == nullptr) return WBEM_E_INVALID_PARAMETER;
    *copy = new ClassObject(cls_, namespace_, values_);
    return WBEM_S_NO_ERROR;
  }
  // No class hierarchy is modelled, so the answer is no for any name. WBEM_S_FALSE is a success
  // code: callers have to compare against it, as SUCCEEDED is true for it.
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return WBEM_S_FALSE; }
  // With no superclass, each property that exists originates in the class itself.
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR name, BSTR* origin) override {
    if (name == nullptr || origin == nullptr) return WBEM_E_INVALID_PARAMETER;
    if (!cls_->columns.Find(win32::Narrow(name))) return WBEM_E_NOT_FOUND;
    *origin = AllocBstr(cls_->name);
    return WBEM_S_NO_ERROR;
  }

  // What the simulated host does not model.
  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
  // Classes have no methods here. Looking one up finds nothing, while enumerating them succeeds
  // and ends at once, as for a real class without methods.
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override {
    return WBEM_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return WBEM_S_NO_ERROR; }
  HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override {
    return WBEM_S_NO_MORE_DATA;
  }
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return WBEM_S_NO_ERROR; }
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_FOUND; }

 private:
  // The empty list is the only mark of a class definition, so an instance must be built with at
  // least one value.
  bool is_class() const { return values_.empty(); }

  // The property names the flags ask for: the origin part (WBEM_MASK_CONDITION_ORIGIN)
  // picks system, class or all properties; qualifier conditions are not modelled.
  std::vector<std::wstring> Names(LONG flags) const {
    // An origin of 0 means that the caller set no origin condition and gets both groups, system
    // names first.
    const LONG origin = flags & WBEM_MASK_CONDITION_ORIGIN;
    std::vector<std::wstring> out;
    if (origin == 0 || origin == WBEM_FLAG_SYSTEM_ONLY) {
      for (const wchar_t* p : kSystemProperties) out.emplace_back(p);
    }
    // Local and non-system are the same set here, because nothing is inherited.
    if (origin == 0 || origin == WBEM_FLAG_NONSYSTEM_ONLY || origin == WBEM_FLAG_LOCAL_ONLY) {
      const std::vector<std::string>& properties = cls_->columns.names();
      for (std::size_t i = 0; i < properties.size(); ++i) {
        if ((flags & WBEM_FLAG_REFS_ONLY) != 0 && cls_->types[i].type != CimType::kReference) continue;
        out.push_back(win32::Widen(properties[i]));
      }
    }
    return out;
  }

  // Answers the "__" names, without regard to case. v starts as null and t as a single string, so
  // a branch sets only what differs from that.
  HRESULT GetSystem(const std::string& property, VARIANT* value, CIMTYPE* type, LONG* flavor) {
    wmi::Value v;
    PropertyType t{CimType::kString, false};
    // The dynasty is the top class of a hierarchy; without superclasses that is the class itself.
    if (EqualFoldAscii(property, "__CLASS") || EqualFoldAscii(property, "__DYNASTY")) {
      v = wmi::Value::String(cls_->name);
    } else if (EqualFoldAscii(property, "__GENUS")) {
      v = wmi::Value::Int(is_class() ? WBEM_GENUS_CLASS : WBEM_GENUS_INSTANCE);
      t = {CimType::kSint32, false};
    } else if (EqualFoldAscii(property, "__PROPERTY_COUNT")) {
      // Counts the class's own properties; the system ones are not included.
      v = wmi::Value::Int(static_cast<std::int64_t>(cls_->types.size()));
      t = {CimType::kSint32, false};
    } else if (EqualFoldAscii(property, "__SERVER")) {
      v = wmi::Value::String(cls_->host_name);
    } else if (EqualFoldAscii(property, "__NAMESPACE")) {
      v = wmi::Value::String(namespace_);
    } else if (EqualFoldAscii(property, "__DERIVATION")) {
      // An array without items rather than null: there are no ancestors to list.
      v = wmi::Value::Strings({});
      t = {CimType::kString, true};
    } else if (!EqualFoldAscii(property, "__SUPERCLASS") && !EqualFoldAscii(property, "__RELPATH") &&
               !EqualFoldAscii(property, "__PATH")) {
      return WBEM_E_NOT_FOUND;
    }
    if (value != nullptr) {
      const HRESULT hr = ToVariant(v, t, value);
      if (FAILED(hr)) return hr;
    }
    if (type != nullptr) *type = t.Cim();
    if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
    return WBEM_S_NO_ERROR;
  }

  // A lasting null object that Get can bind its reference to, so that it need not copy a value in
  // either case.
  static inline const wmi::Value kNull{};
  // Shared by the rows of one answer and by their clones, so the description is not copied per
  // row.
  std::shared_ptr<const wire::ClassInfo> cls_;
  std::string namespace_;
  std::vector<wmi::Value> values_;
  // Guards enumeration_ and position_ only. The other members do not change after construction,
  // which is why Get can read them without it.
  std::mutex mu_;
  std::vector<std::wstring> enumeration_;
  std::size_t position_ = 0;
};

// The rows of one query, handed out by Next once the provider has "answered": at once, after
// the host's and the class's latency, or never (a stuck provider). A provider failure comes
// after the rows.
class QueryEnumerator final : public IEnumWbemClassObject, public RefCounted {
 public:
  // The answer's rows stay encoded until Next hands them over.
  QueryEnumerator(wire::QueryAnswer answer, std::string wmi_namespace, std::optional<Clock::time_point> ready_at)
      : answer_(std::move(answer)),
        reader_(answer_),
        namespace_(std::move(wmi_namespace)),
        failure_(static_cast<HRESULT>(answer_.failure)),
        ready_at_(ready_at) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumWbemClassObject)) {
      *out = static_cast<IEnumWbemClassObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HV_SIM_REFCOUNT

  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    // WBEM_INFINITE is -1 as a LONG and is the one negative time-out accepted.
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE)) return WBEM_E_INVALID_PARAMETER;
    // Held through the wait as well, so calls on one enumerator run one after another and the
    // reader's position stays consistent.
    std::lock_guard lock(mu_);
    // A time-out consumes no rows and leaves *returned at 0; the same call can simply be made
    // again.
    if (!WaitReady(timeout)) return WBEM_S_TIMEDOUT;
    ULONG n = 0;
    // Stops at the count or at the last row, whichever comes first. Asked for 10 with 3 left, it
    // stores 3 objects, sets *returned to 3 and goes on to the end-of-data result below.
    for (; n < count && reader_.Left() > 0; ++n) {
      std::vector<wmi::Value> values;
      if (!reader_.Next(values)) break;  // cannot happen: the answer's rows were checked
      // The object's first reference passes to the caller, who must release each stored object.
      objects[n] = new ClassObject(answer_.cls, namespace_, std::move(values));
    }
    *returned = n;
    // A full batch is a plain success even when it held the last rows; the end, or the failure,
    // shows on the next call.
    if (n == count) return WBEM_S_NO_ERROR;
    // Reached on a short batch. With a failure set, the caller gets the error code and possibly
    // rows in the same call, so *returned counts even when the result is an error.
    return FAILED(failure_) ? failure_ : static_cast<HRESULT>(WBEM_S_FALSE);
  }

  HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) override {
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE)) return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mu_);
    if (!WaitReady(timeout)) return WBEM_S_TIMEDOUT;
    // Skipped rows follow the rules of Next: success only if all of them were there, otherwise the
    // failure or WBEM_S_FALSE.
    if (reader_.Skip(count) == count) return WBEM_S_NO_ERROR;
    return FAILED(failure_) ? failure_ : static_cast<HRESULT>(WBEM_S_FALSE);
  }
  // Forward-only, as the queries of the plugin ask.
  HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_INVALID_OPERATION; }
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_INVALID_OPERATION; }

 private:
  // Waits up to the time-out (milliseconds, or WBEM_INFINITE) for the provider's answer.
  bool WaitReady(LONG timeout) {
    const bool forever = timeout == static_cast<LONG>(WBEM_INFINITE);
    // With an infinite time-out this value is not used; the 0 merely avoids adding -1 ms.
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    for (;;) {
      const Clock::time_point now = Clock::now();
      // Readiness is tested before the time-out, so a time-out of 0 works as a poll: it succeeds
      // if the answer is already due and otherwise returns without sleeping.
      if (ready_at_ && now >= *ready_at_) return true;
      if (!forever && now >= give_up) return false;
      // Sleeps until the earlier of the two times. Due in 300 ms with a time-out of 1000 ms, it
      // wakes at 300 and returns true; with 100 ms it wakes at 100 and returns false. For an
      // infinite wait it wakes at least once a second and goes round again, without end when there
      // is no ready time.
      Clock::time_point until = forever ? now + std::chrono::seconds(1) : give_up;
      if (ready_at_ && *ready_at_ < until) until = *ready_at_;
      std::this_thread::sleep_until(until);
    }
  }

  // Must stay declared before reader_ and failure_: members are initialised in declaration order,
  // and both are built from this one.
  const wire::QueryAnswer answer_;
  wire::RowReader reader_;
  std::string namespace_;
  std::mutex mu_;
  // The code given once the rows have run out; a value that is not a failure code means a normal
  // end.
  HRESULT failure_;
  std::optional<Clock::time_point> ready_at_;  // nullopt: never (a stuck provider)
};

// One request to the provider host; a host that cannot be started or broke is reported on
// the standard error (once until a request succeeds again), and the program under test sees
// WBEM_E_FAILED.
Result<std::string> Ask(ProviderProcess& provider, const wire::Request& request) {
  // Guards reported, which is shared by all providers in the program. It is taken only after the
  // exchange, so a slow host does not hold up requests to another one.
  static std::mutex mu;
  static bool reported = false;
  auto answer = provider.Ask(wire::EncodeRequest(request));
  std::lock_guard lock(mu);
  if (answer.ok()) {
    // Re-arms the message, so a later breakdown is printed again.
    reported = false;
  } else if (!reported) {
    reported = true;
    std::fprintf(stderr, "simulated WMI provider: %s\n", answer.error().Text().c_str());
  }
  return answer;
}

// A decoded answer, or nullopt (reported like a broken host) when it does not decode.
template <class Decoded>
std::optional<Decoded> Checked(std::optional<Decoded> decoded) {
  if (!decoded) std::fprintf(stderr, "simulated WMI provider: the provider host answered a damaged message\n");
  return decoded;
}

// One connection to one namespace. Queries and class look-ups are turned into host requests; the
// security interface accepts whatever it is given, so that clients which set a proxy blanket work
// unchanged.
class Services final : public IWbemServices, public IClientSecurity, public RefCounted {
 public:
  Services(std::shared_ptr<ProviderProcess> provider, std::string wmi_namespace)
      : provider_(std::move(provider)), namespace_(std::move(wmi_namespace)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Both bases contain an IUnknown. It is always answered through IWbemServices, because COM
    // identifies an object by comparing its IUnknown pointers and these must be equal on each
    // call.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemServices)) {
      *out = static_cast<IWbemServices*>(this);
    } else if (IsEqualIID(riid, IID_IClientSecurity)) {
      *out = static_cast<IClientSecurity*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // One call serves both branches above, as the two interfaces share a single count.
    AddRef();
    return S_OK;
  }
  HV_SIM_REFCOUNT

  // CoSetProxyBlanket and its kin: accepted, as an in-process WMI connection does.
  HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD* authn, DWORD* authz, OLECHAR** principal, DWORD* level,
                                         DWORD* impersonation, void** identity, DWORD* capabilities) override {
    // Fixed answers, whatever SetBlanket was given before: it stores nothing. Each out pointer may
    // be null when the caller does not want that value.
    if (authn != nullptr) *authn = RPC_C_AUTHN_WINNT;
    if (authz != nullptr) *authz = RPC_C_AUTHZ_NONE;
    if (principal != nullptr) *principal = nullptr;
    if (level != nullptr) *level = RPC_C_AUTHN_LEVEL_CALL;
    if (impersonation != nullptr) *impersonation = RPC_C_IMP_LEVEL_IMPERSONATE;
    if (identity != nullptr) *identity = nullptr;
    if (capabilities != nullptr) *capabilities = EOAC_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown* proxy, IUnknown** copy) override {
    if (proxy == nullptr || copy == nullptr) return E_INVALIDARG;
    // There is no real proxy to duplicate, so the copy is the same object with one more reference.
    proxy->AddRef();
    *copy = proxy;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                      IEnumWbemClassObject** rows) override {
    if (rows == nullptr || language == nullptr || query == nullptr) return WBEM_E_INVALID_PARAMETER;
    *rows = nullptr;
    if (!EqualFoldAscii(NarrowBstr(language), "WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    // Taken before the host is asked, so the time the host needs counts towards the simulated
    // latency instead of adding to it.
    const Clock::time_point start = Clock::now();
    auto message = Ask(*provider_, {wire::RequestKind::kQuery, namespace_, NarrowBstr(query)});
    if (!message.ok()) return WBEM_E_FAILED;
    // The message is moved because the answer's rows stay in encoded form until the enumerator
    // reads them.
    auto answer = Checked(wire::DecodeQueryAnswer(std::move(message).value()));
    if (!answer) return WBEM_E_FAILED;
    // The query itself is refused at once; a provider's failure shows while reading.
    if (answer->status != wire::kOk) return static_cast<HRESULT>(answer->status);
    // With a latency of 200 ms and a class delay of 100 ms, the rows are due 300 ms after start;
    // if the host took 50 ms, 250 ms remain. ExecQuery itself does not sleep: the waiting is done
    // in Next and Skip.
    std::optional<Clock::time_point> ready_at = start + answer->latency + answer->cls->delay;
    // Without a ready time, WaitReady can end only by a time-out.
    if (answer->cls->hang) ready_at.reset();
    *rows = new QueryEnumerator(std::move(*answer), namespace_, ready_at);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR class_name, LONG flags, IWbemContext* context,
                                               IEnumWbemClassObject** rows) override {
    if (class_name == nullptr) return WBEM_E_INVALID_PARAMETER;
    BSTR language = SysAllocString(L"WQL");
    // Goes through ExecQuery, so it has the same latency, failures and check of rows as a written
    // query. The flags are passed along but have no effect there.
    BSTR query = AllocBstr("SELECT * FROM " + NarrowBstr(class_name));
    const HRESULT hr = ExecQuery(language, query, flags, context, rows);
    // Input strings stay the caller's under COM rules, so both are freed here whatever the result.
    SysFreeString(language);
    SysFreeString(query);
    return hr;
  }

  // The class definition of a class path ("Msvm_ComputerSystem"); instance paths are not
  // modelled.
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG, IWbemContext*, IWbemClassObject** object,
                                      IWbemCallResult** call_result) override {
    if (call_result != nullptr) *call_result = nullptr;
    if (object == nullptr) return WBEM_E_INVALID_PARAMETER;
    *object = nullptr;
    std::string name = NarrowBstr(path);
    // Drops a leading server and namespace: root\virtualization\v2:Msvm_ComputerSystem leaves
    // Msvm_ComputerSystem. The look-up then uses this connection's namespace, not the one in the
    // path.
    if (auto colon = name.rfind(':'); colon != std::string::npos) name.erase(0, colon + 1);
    // Also catches a null path, which NarrowBstr turns into empty text.
    if (name.empty()) return WBEM_E_INVALID_PARAMETER;
    // A dot or an equals sign marks an instance path, such as Msvm_ComputerSystem.Name="x".
    if (name.find_first_of(".=") != std::string::npos) return WBEM_E_NOT_SUPPORTED;
    // Answered as soon as the host replies; the latency and delay that ExecQuery applies play no
    // part here.
    auto message = Ask(*provider_, {wire::RequestKind::kClass, namespace_, name});
    if (!message.ok()) return WBEM_E_FAILED;
    auto answer = Checked(wire::DecodeClassAnswer(*message));
    if (!answer) return WBEM_E_FAILED;
    if (answer->status != wire::kOk) return static_cast<HRESULT>(answer->status);
    *object = new ClassObject(answer->cls, namespace_, {});
    return WBEM_S_NO_ERROR;
  }

  // From here to the end of the interface each method refuses the call and leaves its out
  // parameters untouched.
  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                          IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                       IWbemClassObject**, IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                            IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }

 private:
  // Shared ownership keeps the provider alive for as long as a factory, locator or connection may
  // still send it a request.
  std::shared_ptr<ProviderProcess> provider_;
  std::string namespace_;
};

// The entry object of a WMI client. It holds no connection state: each ConnectServer call asks the
// host and creates a separate Services.
class Locator final : public IWbemLocator, public RefCounted {
 public:
  explicit Locator(std::shared_ptr<ProviderProcess> provider) : provider_(std::move(provider)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IWbemLocator)) {
      *out = static_cast<IWbemLocator*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HV_SIM_REFCOUNT

  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                                          IWbemContext*, IWbemServices** services) override {
    if (services == nullptr || resource == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    // The resource path travels in the text field and the namespace field stays empty, since none
    // is known yet. User, password, locale and authority are ignored.
    auto message = Ask(*provider_, {wire::RequestKind::kConnect, "", NarrowBstr(resource)});
    if (!message.ok()) return WBEM_E_FAILED;
    // The namespace for the new connection is taken from the answer and not from the caller's
    // string, so later requests use the host's form of it.
    auto answer = Checked(wire::DecodeConnectAnswer(*message));
    if (!answer) return WBEM_E_FAILED;
    if (answer->status != wire::kOk) return static_cast<HRESULT>(answer->status);
    *services = new Services(provider_, std::move(answer->wmi_namespace));
    return WBEM_S_NO_ERROR;
  }

 private:
  std::shared_ptr<ProviderProcess> provider_;
};

// Locks taken through LockServer, by any factory; kept apart from g_objects because they belong to
// no object.
std::atomic<long> g_locks{0};

// Creates locators that all share the provider given here.
class LocatorFactory final : public IClassFactory, public RefCounted {
 public:
  explicit LocatorFactory(std::shared_ptr<ProviderProcess> provider) : provider_(std::move(provider)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HV_SIM_REFCOUNT

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation would require the object to delegate its IUnknown to outer, which RefCounted
    // does not do.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Locator* locator = new Locator(provider_);
    const HRESULT hr = locator->QueryInterface(riid, out);
    // Gives back the creator's reference. If QueryInterface succeeded, the caller now holds the
    // only one; if it failed, this deletes the locator and out stays null.
    locator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
  std::shared_ptr<ProviderProcess> provider_;
};

}  // namespace

// The factory comes with one reference, which the caller must release.
IClassFactory* NewLocatorFactory(std::shared_ptr<ProviderProcess> provider) {
  return new LocatorFactory(std::move(provider));
}

// Zero means that no object is alive and no lock is held. The two counters are read one after the
// other, so the sum is not a single snapshot while other threads create or release objects.
long ProviderObjectCount() { return g_objects.load() + g_locks.load(); }

}  // namespace hv::sim
