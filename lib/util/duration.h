// Duration texts such as "300ms", "1.5h" or "2h45m": parsing and the canonical text form.
//
//   DurationString("1h30m").Duration()          -> 5400 s
//   DurationString("90").DurationDefault(10min) -> 10 min (no unit: not a duration)
//   FormatDuration(std::chrono::minutes(10))    -> "10m0s"
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::util {

// Parses a possibly signed sequence of decimal numbers, each with an optional fraction and
// a unit: "ns", "us", "µs" (U+00B5 or U+03BC), "ms", "s", "m", "h". "0" alone is zero.
// Errors: `time: invalid duration "x"`, `time: missing unit in duration "90"`,
// `time: unknown unit "d" in duration "1d"`; overflow beyond the 64-bit nanosecond range
// is an invalid duration.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The text form: hours, minutes and seconds with the largest unit first and zero units
// inside kept ("1h30m0s", "10m0s", "45s", "1.5s"); below one second the smallest fitting
// unit ("300ms", "1.5µs", "12ns"); zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A duration as written in the configuration.
class DurationString {
 public:
  DurationString() = default;
  DurationString(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit by design
  DurationString(const char* text) : text_(text ? text : "") {}  // NOLINT

  const std::string& text() const { return text_; }

  // The length of time, or the parse error.
  Result<std::chrono::nanoseconds> Duration() const { return ParseDuration(text_); }
  // The length of time, or `fallback` when the text does not parse.
  std::chrono::nanoseconds DurationDefault(std::chrono::nanoseconds fallback) const;

  bool operator==(const DurationString&) const = default;

 private:
  std::string text_;
};

// %v writes the text as it stands.
void FormatValue(FormatSink& sink, const DurationString& value);

}  // namespace hv::util
