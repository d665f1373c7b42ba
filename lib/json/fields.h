// Reading the fields of a decoded JSON object into a record. Each field is named by its path
// from the document's root ("PluginPath.processes"), built from the keys, so a key is written
// once:
//
//   Rules rules;
//   json::Fields<nlohmann::json, Rules> doc(root, rules);
//   if (auto info = doc.Object("StringFileInfo", "app.StringFileInfo")) info->Read("ProductName", out.name);
//
// A missing key and a null value leave the field as it is. How a key is found, which values a
// field's type takes and how a refused value is reported belong to the Rules:
//   static const Json* Find(const Json& object, std::string_view key);      // nullptr: absent
//   void Read(const Json& value, const std::string& path, Field& field);    // per field type
//   bool IsObject(const Json& value, const std::string& path, std::string_view type);
//                                  // false (after reporting it) when value is not an object
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::json {

template <class Json, class Rules>
class Fields {
 public:
  Fields(const Json& object, Rules& rules, std::string path = {})
      : object_(&object), rules_(&rules), path_(std::move(path)) {}

  template <class Field>
  void Read(std::string_view key, Field& field) const {
    if (const Json* v = Find(key)) rules_->Read(*v, PathOf(key), field);
  }

  // The fields of the object under key; none when the key is absent or null, or (reported by
  // the rules) when its value is not an object. type names the record for the report.
  std::optional<Fields> Object(std::string_view key, std::string_view type = {}) const {
    const Json* v = Find(key);
    if (v == nullptr) return std::nullopt;
    std::string path = PathOf(key);
    if (!rules_->IsObject(*v, path, type)) return std::nullopt;
    return Fields(*v, *rules_, std::move(path));
  }

  // The value under key, or nullptr when it is absent or null.
  const Json* Find(std::string_view key) const {
    const Json* v = Rules::Find(*object_, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  const Json& object() const { return *object_; }

  std::string PathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

 private:
  const Json* object_;
  Rules* rules_;
  std::string path_;
};

}  // namespace hv::json
