/*
 * Splits, replaces and converts text and time values for the collectors; the string_view results
 * point into the caller's text, which must outlive them.
 */
#include "src/inventory/strings.h"

namespace hv::inventory {

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = text.find(sep, start);
    // The remainder is pushed even when empty, so there is at least one part: "a::b" gives "a", ""
    // and "b", and "a:" gives "a" and "".
    if (cut == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
}

std::string_view LastPart(std::string_view text, char sep) {
  const std::size_t cut = text.rfind(sep);
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = text.find(from, start);
    if (cut == std::string_view::npos) break;
    // The search runs over the source text, not over out, so inserted text is not searched again.
    out.append(text.substr(start, cut - start)).append(to);
    start = cut + from.size();
  }
  out.append(text.substr(start));
  return out;
}

hv::Time ToTime(const entities::CimTime& t) { return hv::Time::FromUnix(t.unix_seconds, t.nanos, t.offset_seconds); }

}  // namespace hv::inventory
