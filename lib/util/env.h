// Environment variables, UTF-8 on every system.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::util {

// The value of the variable, or nothing when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
Error SetEnv(std::string_view name, std::string_view value);
Error UnsetEnv(std::string_view name);

// A duration in milliseconds given by a variable: its value when that is a whole positive
// number of milliseconds, else nothing (not set, empty, not a number, zero or negative).
std::optional<std::chrono::milliseconds> LookupEnvMilliseconds(std::string_view name);

}  // namespace hv::util
