// The JSON form of a process-list entry: {"name": "<process name>"}.
#pragma once

#include "lib/json/writer.h"
#include "src/entities/wmi_records.h"

namespace hv::entities {

void WriteJSON(json::Writer& w, const Win32Process& value);

}  // namespace hv::entities
