/*
 * Turns the exception that RecoveryHandler has caught into one error record, taking the text and,
 * where it has one, the stack from the fault itself.
 */
#include "src/common/recovery.h"

#include <stdexcept>
#include <string>

#include "lib/exception/stack.h"
#include "lib/runtime/logger/logger.h"
#include "src/common/bounds.h"

namespace hv::common {

void LogRecoveredFault(std::string_view transaction_id, std::string_view name) noexcept {
  try {
    std::string what;
    std::string trace;
    try {
      // Rethrows the exception in flight to sort it by type; with none in flight this would end
      // the program.
      throw;
    } catch (const OutOfRange& fault) {
      what = fault.what();
      exception::AppendStackText(trace, exception::ResolveStack(fault.Stack()));
    } catch (const std::exception& fault) {
      what = fault.what();
    } catch (...) {
      what = "unknown fault";
    }
    if (trace.empty()) trace = exception::CurrentStackTrace();
    logger::Get()->Error(transaction_id, kPanicRecoveredCode,
                         "panic occurred while collecting %v, error %v , stacktrace %v", name, what, trace);
  } catch (...) {
    // The guard itself must not fault (no memory, no logger): the record is lost.
  }
}

}  // namespace hv::common
