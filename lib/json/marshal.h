// Records that go on the wire declare, next to their type,
//   void WriteJSON(hv::json::Writer& w, const T& value);
// and are turned into JSON text with Marshal.
#pragma once

#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "lib/util/error.h"

namespace hv::json {

template <class T>
concept Marshalable = requires(Writer& w, const T& v) { WriteJSON(w, v); };

inline void WriteJSON(Writer& w, const std::string& value) { w.String(value); }

template <Marshalable T>
void WriteJSON(Writer& w, const std::vector<T>& values) {
  w.BeginArray();
  for (const auto& v : values) WriteJSON(w, v);
  w.EndArray();
}

// The value as compact JSON text.
template <class T>
Result<std::string> Marshal(const T& value) {
  Writer w;
  WriteJSON(w, value);
  return w.Finish();
}

}  // namespace hv::json
