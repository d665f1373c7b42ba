/*
 * Renders printf-style text from type-tagged arguments. SprintfArgs scans the format once, pairing
 * verbs with arguments in order, and picks a FormatArg append method by verb and kind. Mismatches
 * do not fail: a wrong verb, a missing argument or a surplus one leaves a "%!" marker in the
 * output.
 */
#include "lib/util/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace hv {
namespace {

// Without a precision, to_chars writes the fewest digits that read back as the same double.
std::string ShortestScientific(double v) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  return std::string(buf.data(), res.ptr);
}

// Writes the marker for a verb that does not suit its argument: %d given "x" becomes
// "%!d(string=x)".
void AppendBadVerb(std::string& out, char verb, const FormatArg& arg) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  if (arg.kind() == FormatArg::Kind::kNil) {
    out += "<nil>";
  } else {
    arg.AppendTyped(out);
  }
  out.push_back(')');
}

}  // namespace

std::string FormatFloatDefault(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string sci = ShortestScientific(v);
  const auto e_pos = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e_pos + 1);
  // Exponents from -4 to 5 use plain digits: 123456 stays "123456", while 1000000 becomes "1e+06"
  // and 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= 6) {
    // Go's %e form: mantissa, 'e', sign, at least two exponent digits.
    std::string mantissa = sci.substr(0, e_pos);
    char sign = exp < 0 ? '-' : '+';
    int abs_exp = exp < 0 ? -exp : exp;
    std::string out = mantissa;
    out.push_back('e');
    out.push_back(sign);
    if (abs_exp < 10) out.push_back('0');
    out += std::to_string(abs_exp);
    return out;
  }
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

void FormatArg::AppendDefault(std::string& out, bool plus) const {
  switch (kind_) {
    case Kind::kNil:
      out += "<nil>";
      return;
    case Kind::kBool:
      out += u_.b ? "true" : "false";
      return;
    case Kind::kInt:
      out += std::to_string(u_.i);
      return;
    case Kind::kUint:
      out += std::to_string(u_.u);
      return;
    case Kind::kFloat:
      out += FormatFloatDefault(u_.f);
      return;
    case Kind::kString:
      out.append(text_);
      return;
    case Kind::kError:
      // An error that carries more than its text (an exception's code, frames and inner
      // error) prints that form, as the error value itself would.
      out += plus ? error_->ExtendedText() : error_->VerboseText();
      return;
    case Kind::kCustom: {
      FormatSink sink(out, plus);
      custom_fn_(custom_, sink);
      return;
    }
  }
}

// Hands the verb to the sink, so a custom formatter can tell %s from %d. The kind is not checked
// here; callers must have found it to be kCustom.
void FormatArg::AppendCustom(std::string& out, char verb, bool plus) const {
  FormatSink sink(out, plus, verb);
  custom_fn_(custom_, sink);
}

// Prefixes the value with its type for the markers. Nil and errors return early: nil is written
// without a type, and an error goes through AppendErrorText rather than the verbose form
// AppendDefault would print.
void FormatArg::AppendTyped(std::string& out) const {
  switch (kind_) {
    case Kind::kNil:
      out += "<nil>";
      return;
    case Kind::kBool:
      out += "bool=";
      break;
    case Kind::kString:
      out += "string=";
      break;
    case Kind::kError:
      out += "*errors.errorString=";
      AppendErrorText(out);
      return;
    default:
      out.append(type_name_);
      out.push_back('=');
      break;
  }
  AppendDefault(out, false);
}

std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      const std::size_t literal_end = std::min(format.find('%', i), format.size());
      out.append(format.substr(i, literal_end - i));
      // The loop's ++i then lands on the '%' itself, or on the end.
      i = literal_end - 1;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    bool plus = false;
    // '+' is the one flag understood; a width is not parsed, so in "%5d" the verb is '5' and the
    // "d" is literal text.
    if (verb == '+' && i + 1 < format.size()) {
      plus = true;
      verb = format[++i];
    }
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    // The scan goes on after the marker, so the rest of the format still appears: "%d %d." with 7
    // gives "7 %!d(MISSING).".
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    using K = FormatArg::Kind;
    switch (verb) {
      case 'v':
        arg.AppendDefault(out, plus);
        break;
      case 's':
        // %s reaches a custom argument in any case, whereas %d and the verbs under default need
        // every_verb().
        if (arg.kind() == K::kCustom) {
          arg.AppendCustom(out, verb, plus);
        } else if (arg.kind() == K::kString) {
          arg.AppendDefault(out, plus);
        } else if (arg.kind() == K::kError) {
          arg.AppendErrorText(out);
        } else {
          AppendBadVerb(out, verb, arg);
        }
        break;
      case 'd':
        if (arg.kind() == K::kCustom && arg.every_verb()) {
          arg.AppendCustom(out, verb, plus);
        } else if (arg.kind() == K::kInt || arg.kind() == K::kUint) {
          arg.AppendDefault(out, false);
        } else {
          AppendBadVerb(out, verb, arg);
        }
        break;
      default:
        if (arg.kind() == K::kCustom && arg.every_verb()) {
          arg.AppendCustom(out, verb, plus);
        } else {
          AppendBadVerb(out, verb, arg);
        }
        break;
    }
  }
  // Surplus arguments are listed after the text: "a" with the argument "x" gives "a%!(EXTRA
  // string=x)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      args[k].AppendTyped(out);
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace hv
