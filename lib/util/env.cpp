/*
 * Reads a variable through LookupEnv as a whole count of milliseconds.
 */
#include "lib/util/env.h"

#include <charconv>

namespace hv::util {

std::optional<std::chrono::milliseconds> LookupEnvMilliseconds(std::string_view name) {
  const std::optional<std::string> text = LookupEnv(name);
  if (!text) return std::nullopt;
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  // Comparing end with the text's end rejects trailing characters, so "500ms" gives nothing rather
  // than 500.
  if (ec != std::errc() || end != text->data() + text->size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace hv::util
