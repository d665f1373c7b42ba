// The JSON file reader: reads one JSON file into a record and reports every failure as an
// Exception carrying one of a fixed set of error codes (the cause as its inner error).
//
//   json::Into<PerformanceCounterConfig> target(cfg);
//   if (Error err = json::FactoryJSONImpl().ReadFile(&target, path)) {
//     err.Text();   // "JSONFileNotFound", ...
//   }
//
// Decoding reads the first JSON value only (anything after it is not read); keys match a
// field by its exact key or, failing that, without regard to case; unknown keys are ignored
// and missing ones leave their fields empty. Files above kMaxFileBytes and values nested
// deeper than kMaxDepth are refused, so a hostile file cannot exhaust the process.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"

namespace hv::json {

inline constexpr std::string_view kJSONEmptyFilePath = "JSONEmptyFilePath";
inline constexpr std::string_view kJSONFileNotFound = "JSONFileNotFound";
inline constexpr std::string_view kJSONFilePermissionDenied = "JSONFilePermissionDenied";
inline constexpr std::string_view kJSONInvalidFilePathOrUnableToRead = "JSONInvalidFilePathOrUnableToRead";
inline constexpr std::string_view kJSONNotAPointerOrNil = "JSONNotAPointerOrNil";
inline constexpr std::string_view kJSONInvalidStream = "JSONInvalidStream";
inline constexpr std::string_view kJSONFailedToDeserialize = "JSONFailedToDeserialize";

inline constexpr std::size_t kMaxFileBytes = 4 << 20;
inline constexpr std::size_t kMaxDepth = 256;

// A writable record the reader decodes into.
class Decodable {
 public:
  virtual ~Decodable() = default;
  // Fills the record from the decoded value; an error when a value has the wrong kind.
  virtual Error Decode(const nlohmann::json& value) = 0;
};

// Decodes into a T through `Error DecodeJSON(const nlohmann::json&, T&)` found by lookup.
template <class T>
class Into final : public Decodable {
 public:
  explicit Into(T& target) : target_(target) {}
  Error Decode(const nlohmann::json& value) override { return DecodeJSON(value, target_); }

 private:
  T& target_;
};

class DeserializerJSON {
 public:
  virtual ~DeserializerJSON() = default;
  // Reads the file at path into target. Errors (Exceptions): JSONEmptyFilePath,
  // JSONFileNotFound, JSONFilePermissionDenied, JSONInvalidFilePathOrUnableToRead,
  // JSONNotAPointerOrNil (target is null), JSONInvalidStream (empty or blank content, or
  // content beginning with '}' or ']'), JSONFailedToDeserialize.
  virtual Error ReadFile(Decodable* target, std::string_view path) = 0;
};

class deserializerJSONImpl final : public DeserializerJSON {
 public:
  Error ReadFile(Decodable* target, std::string_view path) override;
};

// Hands out a JSON reader.
class FactoryJSONImpl {
 public:
  std::shared_ptr<DeserializerJSON> GetDeserializerJSON() const { return std::make_shared<deserializerJSONImpl>(); }
};

// Decodes the first JSON value of text (trailing content is not read), refusing nesting
// deeper than kMaxDepth. The error is the parser's message.
Result<nlohmann::json> DecodeFirstValue(std::string_view text);

// Helpers for DecodeJSON functions.
// The member of object for key: the exact key, else the first key equal without regard to
// case; nullptr when none.
const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key);
// A text field: null leaves it as it is; any other non-string value is an error.
Error DecodeString(const nlohmann::json& object, std::string_view key, std::string& out);

}  // namespace hv::json
