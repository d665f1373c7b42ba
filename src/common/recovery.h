// RecoveryHandler: the fault guard of collection steps.
//
// C++ has no panics; a fault inside a step is a thrown exception (a failed hv::At bounds
// check, std::out_of_range from .at(), a std::bad_optional_access, anything thrown). The
// guard runs the step and, when it throws, stops the fault there, writes one ERROR record
// with the code "PanicRecovered" through the process logger (hv::logger::Get()) and lets
// the caller carry on:
//
//   // A step with a value: on a fault the default value (empty results) is returned.
//   std::vector<Disk> disks = hv::common::RecoveryHandler(txn, "guestDiskPathData", [&] {
//     return CollectDisks(...);
//   });
//
//   // Results as they stand: a step that writes into the caller's variables keeps
//   // whatever it wrote before the fault.
//   GuestRecord guest;
//   hv::common::RecoveryHandler(txn, "getGuestData", [&] {
//     guest.name = ...;
//     guest.os = hv::At(rows, 0).caption;   // a fault here keeps guest.name
//   });
//
// The record's message is
//   "panic occurred while collecting <name>, error <what()> , stacktrace <trace>"
// formatted once: the fault's text is an argument, so a '%' inside it appears as it is.
// The trace is the stack where the fault was raised when the fault carries one
// (hv::OutOfRange), otherwise the stack of the current thread at the guard.
// A step that ends normally writes nothing.
#pragma once

#include <exception>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace hv::common {

inline constexpr std::string_view kPanicRecoveredCode = "PanicRecovered";

// Logs the "PanicRecovered" record for the exception being handled (call only inside a
// catch block). Never throws.
void LogRecoveredFault(std::string_view transaction_id, std::string_view name) noexcept;

template <class F>
auto RecoveryHandler(std::string_view transaction_id, std::string_view name, F&& step) -> std::invoke_result_t<F&&> {
  using R = std::invoke_result_t<F&&>;
  static_assert(std::is_void_v<R> || std::is_default_constructible_v<R>,
                "a guarded step returns void or a default-constructible value");
  try {
    return std::invoke(std::forward<F>(step));
  } catch (...) {
    LogRecoveredFault(transaction_id, name);
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace hv::common
