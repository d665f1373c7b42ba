// The process-creation attribute that lets a new process inherit only the handles named, so
// that another thread's inheritable handles (or a concurrent child's pipe ends) never leak
// into it and keep its pipes open.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace hv::process {

class InheritOnly {
 public:
  InheritOnly() = default;
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }

  // Names the handles (which must stay open until the process is made); false when the
  // system cannot limit inheritance (then every inheritable handle is inherited).
  bool Init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return false;
    initialised_ = true;
    return ::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr) != FALSE;
  }
  // For STARTUPINFOEXW::lpAttributeList, after a successful Init.
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
};

}  // namespace hv::process
