// Base64 of RFC 4648 with the standard alphabet and '=' padding.
#pragma once

#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::base64 {

std::string Encode(std::string_view data);

// Decodes padded standard base64. Line breaks (\r and \n) anywhere are skipped; any other
// character outside the alphabet, missing or misplaced padding, or data after the padding
// fails with "illegal base64 data at input byte N" (N counts from 0 in the given text).
Result<std::string> Decode(std::string_view text);

}  // namespace hv::base64
