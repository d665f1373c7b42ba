// Calendar fields of a moment in UTC, without the C library's time zone functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::logger {

struct UtcFields {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

UtcFields ToUtc(std::chrono::system_clock::time_point when);
// The moment of the given UTC fields.
std::chrono::system_clock::time_point FromUtc(const UtcFields& fields);

// Appends "YYYY/MM/DD HH:MM:SS.uuuuuu" (the record time stamp).
void AppendRecordTime(std::string& out, std::chrono::system_clock::time_point when);
// "YYYY-MM-DDTHH-MM-SS.mmm": the time stamp in rotated log file names (no ':' so the
// name is valid on Windows).
std::string FileTimeStamp(std::chrono::system_clock::time_point when);
// Reads a FileTimeStamp text back; nothing when the text is not one.
std::optional<std::chrono::system_clock::time_point> ParseFileTimeStamp(std::string_view text);

}  // namespace hv::logger
