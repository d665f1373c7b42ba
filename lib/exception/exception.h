// An error value with a short error code, an optional inner error, optional data and
// the call stack at its creation.
//
//   hv::Error err = hv::exception::New("JSONFailedToDeserialize", cause);
//   err.Text();                                        // "JSONFailedToDeserialize"
//   hv::Sprintf("%s", err);                            // the code alone, as Text()
//   hv::Sprintf("%v", err);                            // the detailed form, as %v of the exception
//   if (auto* e = err.As<hv::exception::Exception>()) e->GetInnerError();
//   hv::Sprintf("%s", *err.As<hv::exception::Exception>());   // plain: "code\n"
//   hv::Sprintf("%v", *err.As<hv::exception::Exception>());   // detailed: code, data, first frame, inner
//   hv::Sprintf("%+v", *err.As<hv::exception::Exception>());  // extended: every frame, data with field names
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::exception {

// Data carried by an exception; values are kept as text.
using Data = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxCallers = 32;

class Exception final : public ErrorDetail {
 public:
  Exception(std::string error_code, hv::Error inner, std::vector<void*> callers, Data data);

  // The error code alone (the inner error's text is not part of it).
  std::string Text() const override { return error_code_; }
  // The detailed form (%v of an Error holding the exception; an error answer's body shows it).
  std::string VerboseText() const override { return DetailedText(false); }
  // The extended form (%+v of an Error holding the exception).
  std::string ExtendedText() const override { return DetailedText(true); }
  const std::string& GetErrorCode() const { return error_code_; }
  const hv::Error& GetInnerError() const { return inner_; }
  const Data& GetData() const { return data_; }
  // Return addresses at creation, innermost first (the function that made the exception).
  const std::vector<void*>& Callers() const { return callers_; }

  // Plain form: the code and a line feed.
  std::string PlainText() const;
  // Detailed form: the code and a line feed; "\tdata-<map>\n" when there is data; the
  // first stack frame (all frames when extended) as "\t\t<function>\n\t<file>:<line>\n";
  // then the inner error in the same form (its text when it is not an Exception) and a
  // line feed.
  std::string DetailedText(bool extended) const;

 private:
  std::string error_code_;
  hv::Error inner_;
  std::vector<void*> callers_;
  Data data_;
};

// An Exception with the given code and inner error (may be empty), no data, and the
// stack of the caller.
hv::Error New(std::string_view error_code, hv::Error inner = hv::Error());
// The same with data.
hv::Error NewWithData(std::string_view error_code, hv::Error inner, Data data);

// Formatting hook: %s prints the plain form, %v the detailed form, %+v the extended form
// (every frame, data with field names); any other verb prints nothing.
void FormatValue(FormatSink& sink, const Exception& value);
constexpr bool FormatsEveryVerb(const Exception*) { return true; }

}  // namespace hv::exception
