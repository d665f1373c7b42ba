// Small text helpers of the inventory collectors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/util/time.h"
#include "src/entities/cim_time.h"

namespace hv::inventory {

// text split at every sep (an empty text gives one empty part).
std::vector<std::string_view> Split(std::string_view text, char sep);
// The last part of text split at sep (text itself when sep does not occur).
std::string_view LastPart(std::string_view text, char sep);
// text with every occurrence of from replaced by to.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The CIM time as a report time in its own offset.
hv::Time ToTime(const entities::CimTime& t);

}  // namespace hv::inventory
