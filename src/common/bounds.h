// Bounds-checked element access for collectors. A failed check throws OutOfRange, a fault
// that carries the stack of the access, so that the collection step's RecoveryHandler
// (recovery.h) stops it and logs where it happened.
//
//   const auto& vm = hv::At(rows, 0);   // throws hv::OutOfRange when rows is empty
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace hv {

class OutOfRange : public std::out_of_range {
 public:
  // what(): "index out of range [<index>] with length <length>".
  OutOfRange(std::size_t index, std::size_t length, std::vector<void*> stack = {});
  // Return addresses at the failed access, innermost first.
  const std::vector<void*>& Stack() const { return stack_; }

 private:
  std::vector<void*> stack_;
};

// Throws OutOfRange (with the stack of the caller).
[[noreturn]] void ThrowOutOfRange(std::size_t index, std::size_t length);

template <class Container>
decltype(auto) At(Container& container, std::size_t index) {
  if (index >= std::size(container)) ThrowOutOfRange(index, std::size(container));
  return container[index];
}

}  // namespace hv
