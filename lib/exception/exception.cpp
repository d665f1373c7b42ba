/*
 * Creates errors that carry a code, an inner error, data and a call stack, and renders them as
 * text. Both factory functions capture raw return addresses and wrap an immutable, shared
 * Exception in an Error; the addresses are resolved only when detailed text is requested. That
 * text follows the chain of inner exceptions recursively.
 */
#include "lib/exception/exception.h"

#include "lib/exception/stack.h"

namespace hv::exception {
namespace {

hv::Error MakeException(std::string_view code, hv::Error inner, Data data, std::vector<void*> callers) {
  return hv::Error(std::make_shared<const Exception>(std::string(code), std::move(inner), std::move(callers),
                                                     std::move(data)));
}

}  // namespace

Exception::Exception(std::string error_code, hv::Error inner, std::vector<void*> callers, Data data)
    : error_code_(std::move(error_code)), inner_(std::move(inner)), callers_(std::move(callers)), data_(std::move(data)) {
  // Callers are innermost first, so trimming drops the outermost: of 40 addresses, the first 32
  // stay.
  if (callers_.size() > kMaxCallers) callers_.resize(kMaxCallers);
}

std::string Exception::PlainText() const { return error_code_ + "\n"; }

std::string Exception::DetailedText(bool extended) const {
  std::string out = error_code_;
  out.push_back('\n');
  if (!data_.empty()) {
    out.append("\tdata-");
    FormatArg(data_).AppendDefault(out, extended);
    out.push_back('\n');
  }
  if (!callers_.empty()) {
    std::vector<void*> shown = callers_;
    // Needs the non-empty check above; on an empty list, resize would add a null address.
    if (!extended) shown.resize(1);
    AppendStackText(out, ResolveStack(shown));
  }
  if (!inner_.ok()) {
    if (const auto* inner = inner_.As<Exception>()) {
      out.append(inner->DetailedText(extended));
    } else {
      out.append(inner_.Text());
    }
    // Added even after an inner Exception that already ends in a line feed: without data or
    // stacks, code A around code B gives "A\nB\n\n".
    out.push_back('\n');
  }
  return out;
}

[[gnu::noinline]] hv::Error New(std::string_view error_code, hv::Error inner) {
  // The stack starts with New's caller (CaptureStack skips itself and New).
  std::vector<void*> callers = CaptureStack(1, kMaxCallers);
  return MakeException(error_code, std::move(inner), Data(), std::move(callers));
}

[[gnu::noinline]] hv::Error NewWithData(std::string_view error_code, hv::Error inner, Data data) {
  // Captured here rather than in MakeException, whose own frame would upset the skip count;
  // noinline likewise keeps this function's frame in place to be skipped.
  std::vector<void*> callers = CaptureStack(1, kMaxCallers);
  return MakeException(error_code, std::move(inner), std::move(data), std::move(callers));
}

void FormatValue(FormatSink& sink, const Exception& value) {
  switch (sink.verb()) {
    case 's':
      sink.Raw(value.PlainText());
      return;
    case 'v':
      sink.Raw(value.DetailedText(sink.plus()));
      return;
    default:
      return;
  }
}

}  // namespace hv::exception
