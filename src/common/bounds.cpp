#include "src/common/bounds.h"

#include "lib/exception/stack.h"
#include "lib/util/format.h"

namespace hv {

OutOfRange::OutOfRange(std::size_t index, std::size_t length, std::vector<void*> stack)
    : std::out_of_range(Sprintf("index out of range [%d] with length %d", index, length)), stack_(std::move(stack)) {}

[[gnu::noinline]] void ThrowOutOfRange(std::size_t index, std::size_t length) {
  // The stack starts with the function that made the failed access (skips CaptureStack and this).
  throw OutOfRange(index, length, exception::CaptureStack(1, 64));
}

}  // namespace hv
