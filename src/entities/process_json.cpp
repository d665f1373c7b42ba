/*
 * Serialises a process record, of which only Name reaches the JSON.
 */
#include "src/entities/process_json.h"

namespace hv::entities {

void WriteJSON(json::Writer& w, const Win32Process& value) {
  w.BeginObject();
  w.StringField("name", value.Name);
  w.EndObject();
}

}  // namespace hv::entities
