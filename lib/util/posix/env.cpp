/*
 * Wraps the C library's process environment calls, turning their failures into Errors that carry
 * errno.
 */
#include "lib/util/env.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace hv::util {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // A variable set to an empty value comes back as an empty string; only an unset one gives
  // nullopt.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Error SetEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    // Saved before the message is built, since those string allocations may change errno.
    const int code = errno;
    return Error("setenv " + std::string(name) + ": " + std::generic_category().message(code), OsCode::Errno(code));
  }
  return Error();
}

Error UnsetEnv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) {
    const int code = errno;
    return Error("unsetenv " + std::string(name) + ": " + std::generic_category().message(code), OsCode::Errno(code));
  }
  return Error();
}

}  // namespace hv::util
