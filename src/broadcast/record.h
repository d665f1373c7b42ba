// A collected report on its way to the agent: any record that can be written as JSON
// (WriteJSON) and printed with %v / %+v (FormatValue), behind one value type so that the
// broadcasters need not know each report's C++ type.
//
//   broadcast::Record r(model::interasset::Relation{...});
//   client.SendJSON(path, r, broker);        // the record's own JSON
//   log.Debug(txn, "Relations data %+v ", r); // the record's own %+v text
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "lib/json/marshal.h"
#include "lib/util/format.h"

namespace hv::broadcast {

template <class T>
concept Reportable = json::Marshalable<T> && SelfFormatting<T>;

class Record {
 public:
  template <class T>
    requires Reportable<std::decay_t<T>> && (!std::is_same_v<std::decay_t<T>, Record>)
  explicit Record(T&& value)
      : impl_(std::make_shared<const Model<std::decay_t<T>>>(std::forward<T>(value))) {}

  friend void WriteJSON(json::Writer& w, const Record& r) { r.impl_->Write(w); }
  friend void FormatValue(FormatSink& sink, const Record& r) { r.impl_->Format(sink); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void Write(json::Writer& w) const = 0;
    virtual void Format(FormatSink& sink) const = 0;
  };
  template <class T>
  struct Model final : Concept {
    explicit Model(T v) : value(std::move(v)) {}
    void Write(json::Writer& w) const override { WriteJSON(w, value); }
    void Format(FormatSink& sink) const override { FormatValue(sink, value); }
    T value;
  };
  std::shared_ptr<const Concept> impl_;  // never null; shared, immutable
};

}  // namespace hv::broadcast
