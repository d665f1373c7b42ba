// Errors are values: an operation returns an Error (ok when it succeeded) or a Result<T>
// holding either a value or a failed Error; both must be looked at. An Error's text is the
// whole message chain as the plugin writes it ("failed to get vm data; error <cause>");
// where an operating-system call failed, the code captured at that call travels with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hv {

// The detail behind an Error. Specialised errors (an exception with a code, a pipe
// time-out, a WMI failure kind) derive from it and are recovered with Error::As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Text() const = 0;
  // The verbose form: the text, and for an error that carries a recorded call stack that
  // stack after it. The default is the text. %v prints it, and an error answer's body shows it.
  virtual std::string VerboseText() const { return Text(); }
  // The extended form that %+v prints (every recorded frame, say). The default is the
  // verbose form.
  virtual std::string ExtendedText() const { return VerboseText(); }
};

// The operating-system code captured where an error arose. The same number means different
// things to errno, to GetLastError and as an HRESULT, so the code carries where it came from.
enum class OsDomain : std::uint8_t {
  kNone,     // no code
  kErrno,    // a POSIX errno value
  kWin32,    // a Win32 error code (GetLastError, a PDH or pipe status)
  kHresult,  // a COM/WMI HRESULT
};

struct OsCode {
  OsDomain domain = OsDomain::kNone;
  std::int64_t value = 0;

  static constexpr OsCode Errno(int code) { return {OsDomain::kErrno, code}; }
  static constexpr OsCode Win32(std::uint32_t code) { return {OsDomain::kWin32, code}; }
  static constexpr OsCode Hresult(std::uint32_t code) { return {OsDomain::kHresult, code}; }

  bool empty() const { return domain == OsDomain::kNone; }
  friend bool operator==(const OsCode&, const OsCode&) = default;
};

// An operation's outcome: ok, or a failure with its message. ok() is the one test.
class [[nodiscard]] Error {
 public:
  Error() = default;  // ok
  explicit Error(std::string text, OsCode code = {});
  explicit Error(std::shared_ptr<const ErrorDetail> detail, OsCode code = {});

  bool ok() const { return detail_ == nullptr; }

  // The full message text; empty when ok.
  std::string Text() const;
  // The verbose text (ErrorDetail::VerboseText); empty when ok.
  std::string VerboseText() const { return detail_ ? detail_->VerboseText() : std::string(); }
  // The extended text (ErrorDetail::ExtendedText); empty when ok.
  std::string ExtendedText() const { return detail_ ? detail_->ExtendedText() : std::string(); }
  // The operating-system code captured where the error arose, if any.
  OsCode code() const { return code_; }

  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(detail_.get());
  }
  const std::shared_ptr<const ErrorDetail>& Detail() const { return detail_; }

  // Marks an outcome as deliberately not looked at.
  void IgnoreError() const {}

 private:
  std::shared_ptr<const ErrorDetail> detail_;
  OsCode code_;
};

// The text a Result holds when it was given an ok Error in place of a value: a programming
// fault, kept visible rather than turned into a success.
inline constexpr std::string_view kOkAsErrorText = "internal error: a success was returned as an error";

// A value or a failure; never a success without its value.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error)                                                      // NOLINT
      : state_(std::in_place_index<1>, error.ok() ? Error(std::string(kOkAsErrorText)) : std::move(error)) {}

  bool ok() const { return state_.index() == 0; }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The failure; an ok Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(state_); }

  void IgnoreError() const {}

 private:
  std::variant<T, Error> state_;
};

// A value together with the error that came with it: a partial result. Unlike a Result it
// keeps its value when it failed (the part that was read before a failure, a report whose
// step failed), and a default one holds an empty value and no error.
template <class T>
struct [[nodiscard]] Partial {
  T value{};
  Error error;

  Partial() = default;
  Partial(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Partial(Error e) : error(std::move(e)) {}  // NOLINT
  Partial(T v, Error e) : value(std::move(v)), error(std::move(e)) {}
  bool ok() const { return error.ok(); }

  void IgnoreError() const {}
};

namespace internal {
inline const Error& StatusOf(const Error& error) { return error; }
template <class T>
Error StatusOf(const Result<T>& result) {
  return result.error();
}
template <class T>
const Error& StatusOf(const Partial<T>& partial) {
  return partial.error;
}
}  // namespace internal

}  // namespace hv

// Propagation. HV_RETURN_IF_ERROR(expr) returns the Error that expr yields (an Error, or the
// error of a Result or a Partial) when it is not ok. HV_ASSIGN_OR_RETURN(lhs, expr) evaluates a Result,
// returns its error when it failed, and otherwise moves its value into lhs, which may be a
// declaration ("auto rows") or an existing variable.
#define HV_ERROR_CONCAT_INNER_(a, b) a##b
#define HV_ERROR_CONCAT_(a, b) HV_ERROR_CONCAT_INNER_(a, b)

#define HV_RETURN_IF_ERROR(expr)                                                               \
  do {                                                                                         \
    if (auto hv_status_ = ::hv::internal::StatusOf(expr); !hv_status_.ok()) return hv_status_; \
  } while (false)

#define HV_ASSIGN_OR_RETURN(lhs, expr) HV_ASSIGN_OR_RETURN_IMPL_(HV_ERROR_CONCAT_(hv_result_, __COUNTER__), lhs, expr)

#define HV_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr) \
  auto result = (expr);                              \
  if (!result.ok()) return result.error();           \
  lhs = std::move(result).value()
