// Message formatting with the verbs of the plugin's log and error texts:
// %v (default form), %+v (records with field names), %s (text), %d (integer), %%.
// An Error prints its text under %s, and under %v its verbose text (%+v: extended), so an
// error holding an exception shows the exception's detailed form there.
// Problems are written into the result the way the agent's tools expect:
//   a missing argument      -> %!v(MISSING)
//   a nil argument with %s  -> %!s(<nil>)        (with %v: <nil>)
//   a verb of the wrong kind -> %!d(string=abc)
//   extra arguments         -> %!(EXTRA int=1, string=x)
//
// Records take part by declaring, next to their type,
//   void FormatValue(hv::FormatSink& sink, const T& value);
// and writing themselves with the sink's helpers. Such a value is printed for %v and %s
// (sink.verb() tells which); a type that also declares
//   constexpr bool FormatsEveryVerb(const T*) { return true; }
// is handed every other verb too (instead of the %!d(struct=...) marker).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/util/error.h"

namespace hv {

class FormatSink {
 public:
  FormatSink(std::string& out, bool plus, char verb = 'v') : out_(out), plus_(plus), verb_(verb) {}
  bool plus() const { return plus_; }  // %+v: records print their field names
  char verb() const { return verb_; }  // the verb being printed ('v', 's', ...)
  std::string& out() { return out_; }

  void Raw(std::string_view text) { out_.append(text); }
  void BeginStruct() { out_.push_back('{'); first_ = true; }
  void EndStruct() { out_.push_back('}'); first_ = false; }
  // Writes one field of a record: "Name:value" under %+v, "value" under %v.
  template <class T>
  void Field(std::string_view name, const T& value);
  // Writes one field whose value `write(FormatSink&)` writes into a fresh sink.
  template <class F>
  void FieldWith(std::string_view name, F&& write) {
    Separator();
    if (plus_) {
      out_.append(name);
      out_.push_back(':');
    }
    FormatSink inner(out_, plus_);
    write(inner);
  }

 private:
  void Separator() {
    if (!first_) out_.push_back(' ');
    first_ = false;
  }
  std::string& out_;
  bool plus_;
  char verb_;
  bool first_ = true;
};

class FormatArg;
template <class T>
concept SelfFormatting = requires(FormatSink& sink, const T& value) { FormatValue(sink, value); };
template <class T>
concept FormattingEveryVerb = requires(const T* value) {
  { FormatsEveryVerb(value) } -> std::convertible_to<bool>;
};

class FormatArg {
 public:
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kString, kError, kCustom };

  FormatArg(std::nullptr_t) : kind_(Kind::kNil) {}  // NOLINT: implicit by design
  FormatArg(bool v) : kind_(Kind::kBool) { u_.b = v; }  // NOLINT
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FormatArg(T v) : kind_(Kind::kInt), type_name_(SignedName<T>()) { u_.i = v; }  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::kUint), type_name_(UnsignedName<T>()) { u_.u = v; }  // NOLINT
  FormatArg(double v) : kind_(Kind::kFloat), type_name_("float64") { u_.f = v; }  // NOLINT
  FormatArg(float v) : kind_(Kind::kFloat), type_name_("float32") { u_.f = v; }  // NOLINT
  FormatArg(std::string_view v) : kind_(Kind::kString), text_(v) {}  // NOLINT
  FormatArg(const std::string& v) : kind_(Kind::kString), text_(v) {}  // NOLINT
  FormatArg(const char* v) : kind_(v ? Kind::kString : Kind::kNil), text_(v ? v : "") {}  // NOLINT
  FormatArg(char v) : kind_(Kind::kInt), type_name_("int32") { u_.i = v; }  // NOLINT: a rune
  FormatArg(const Error& e) : kind_(!e.ok() ? Kind::kError : Kind::kNil), error_(&e) {}  // NOLINT
  template <class T>
    requires SelfFormatting<T>
  FormatArg(const T& v, std::string_view type_name = "struct")  // NOLINT
      : kind_(Kind::kCustom), type_name_(type_name), custom_(&v), custom_fn_(&CallFormatValue<T>) {
    if constexpr (FormattingEveryVerb<T>) every_verb_ = FormatsEveryVerb(static_cast<const T*>(nullptr));
  }
  template <class K, class V>
  FormatArg(const std::map<K, V>& m)  // NOLINT
      : kind_(Kind::kCustom), type_name_("map"), custom_(&m), custom_fn_(&FormatMap<K, V>) {}
  template <class V>
  FormatArg(const std::vector<V>& m)  // NOLINT
      : kind_(Kind::kCustom), type_name_("slice"), custom_(&m), custom_fn_(&FormatSlice<V>) {}

  Kind kind() const { return kind_; }
  // Appends the value's default form (%v, or %+v when plus is set). An error prints its
  // verbose text (its extended text under %+v): an exception's detailed form.
  void AppendDefault(std::string& out, bool plus) const;
  // Appends an error's own text (what %s prints of it).
  void AppendErrorText(std::string& out) const { out += error_->Text(); }
  // Appends a self-formatting value printed with verb (kCustom only).
  void AppendCustom(std::string& out, char verb, bool plus) const;
  // A self-formatting value that prints itself for every verb.
  bool every_verb() const { return every_verb_; }
  // Appends "type=value" as used in the problem markers.
  void AppendTyped(std::string& out) const;
  std::int64_t int_value() const { return u_.i; }
  std::uint64_t uint_value() const { return u_.u; }
  std::string_view text() const { return text_; }

 private:
  template <class T>
  static constexpr const char* SignedName() {
    if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int";
    else return "int64";
  }
  template <class T>
  static constexpr const char* UnsignedName() {
    if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint";
    else return "uint64";
  }
  template <class T>
  static void CallFormatValue(const void* p, FormatSink& sink) {
    FormatValue(sink, *static_cast<const T*>(p));
  }
  template <class K, class V>
  static void FormatMap(const void* p, FormatSink& sink) {
    sink.Raw("map[");
    bool first = true;
    for (const auto& [k, v] : *static_cast<const std::map<K, V>*>(p)) {
      if (!first) sink.Raw(" ");
      first = false;
      FormatArg(k).AppendDefault(sink.out(), sink.plus());
      sink.Raw(":");
      FormatArg(v).AppendDefault(sink.out(), sink.plus());
    }
    sink.Raw("]");
  }
  template <class V>
  static void FormatSlice(const void* p, FormatSink& sink) {
    sink.Raw("[");
    bool first = true;
    for (const auto& v : *static_cast<const std::vector<V>*>(p)) {
      if (!first) sink.Raw(" ");
      first = false;
      FormatArg(v).AppendDefault(sink.out(), sink.plus());
    }
    sink.Raw("]");
  }

  Kind kind_;
  std::string_view type_name_ = "int";
  union {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double f;
  } u_{};
  std::string_view text_;
  const Error* error_ = nullptr;
  const void* custom_ = nullptr;
  void (*custom_fn_)(const void*, FormatSink&) = nullptr;
  bool every_verb_ = false;
};

template <class T>
void FormatSink::Field(std::string_view name, const T& value) {
  Separator();
  if (plus_) {
    out_.append(name);
    out_.push_back(':');
  }
  FormatArg(value).AppendDefault(out_, plus_);
}

// Formats with a list of already-wrapped arguments.
std::string SprintfArgs(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return SprintfArgs(format, list);
  }
}

// An Error whose text is the formatted message.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Error(Sprintf(format, args...));
}

// Shortest float text as %v prints it: fixed notation, or the exponent form ("1e+06",
// "1.5e-05") when the decimal exponent is below -4 or at least 6.
std::string FormatFloatDefault(double v);

}  // namespace hv
