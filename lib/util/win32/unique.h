// Move-only owners of Win32 resources, one type per kind of resource, chosen by the value
// that means "none" and the call that releases it:
//   UniqueHandle  a kernel object whose creator fails with NULL (event, port, process, thread,
//                 anonymous pipe end): CloseHandle;
//   UniqueHFile   a handle whose creator fails with INVALID_HANDLE_VALUE (CreateFileW,
//                 CreateNamedPipeW): CloseHandle;
//   UniqueHLocal  memory from LocalAlloc or a call that allocates with it (SDDL conversion,
//                 FormatMessageW): LocalFree;
//   UniqueHModule a loaded library: FreeLibrary;
//   UniqueFindHandle a search from FindFirstFileW/FindFirstFileExW (INVALID_HANDLE_VALUE on
//                 failure): FindClose.
// Copying is deleted; moving leaves the source empty; reset() releases the old resource.
#pragma once

#include <windows.h>

#include <utility>

namespace hv::win32 {

// Traits: `using Type`, `static Type Invalid()`, `static void Close(Type)`.
template <class Traits>
class UniqueAny {
 public:
  using Type = typename Traits::Type;

  UniqueAny() noexcept : value_(Traits::Invalid()) {}
  explicit UniqueAny(Type value) noexcept : value_(value) {}
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  UniqueAny(UniqueAny&& other) noexcept : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueAny() { reset(); }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Invalid(); }
  // Releases the resource held and returns where a creating call may store a new one.
  Type* put() noexcept {
    reset();
    return &value_;
  }
  Type release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  void reset(Type value = Traits::Invalid()) noexcept {
    const Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }

 private:
  Type value_;
};

struct HandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct HFileTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct HLocalTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type p) noexcept { ::LocalFree(p); }
};
struct HModuleTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type m) noexcept { ::FreeLibrary(m); }
};

struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};

using UniqueHandle = UniqueAny<HandleTraits>;
using UniqueHFile = UniqueAny<HFileTraits>;
using UniqueHLocal = UniqueAny<HLocalTraits>;
using UniqueHModule = UniqueAny<HModuleTraits>;
using UniqueFindHandle = UniqueAny<FindHandleTraits>;

}  // namespace hv::win32
