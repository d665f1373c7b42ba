// Writing of header fields, shared by the request and response writers. Internal to the
// HTTP binding.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/plugin/protocol/protocol.h"

namespace hv::protocol::http {

// True when name is a non-empty token (RFC 9110 field name).
bool ValidFieldName(std::string_view name);

// Appends "Name: value\r\n" for every value of every field, names in byte order, skipping
// the names in `skip` and names that are not tokens (they cannot be written safely). Line
// breaks inside a value become blanks; blanks around a value are dropped.
void WriteHeaderFields(std::string& out, const Headers& headers, std::initializer_list<std::string_view> skip);

// Appends one field line with the value cleaned as above.
void WriteHeaderField(std::string& out, std::string_view name, std::string_view value);

}  // namespace hv::protocol::http
