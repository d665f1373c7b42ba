/*
 * Turns a question of the query table into the text that is sent to WMI. QueryCall::Text chooses
 * the arguments by which of its fields are set and hands them to QueryText, which scans the format
 * once and copies literals, texts and the number into one reserved string. Whatever that scan
 * cannot match exactly is written from the start by Sprintf instead.
 */
#include "src/repositories/query_runner.h"

#include <charconv>

namespace hv::repositories {
namespace {

// Sprintf of the same format and arguments: the general path for what QueryText does not
// write itself.
std::string FormatInGeneral(std::string_view format, std::span<const std::string_view> texts,
                            std::optional<std::int64_t> number) {
  if (number) return Sprintf(format, *number);
  switch (texts.size()) {
    case 0:
      return Sprintf(format);
    case 1:
      return Sprintf(format, texts[0]);
    default:
      return Sprintf(format, texts[0], texts[1]);
  }
}

}  // namespace

std::string QueryText(std::string_view format, std::span<const std::string_view> texts,
                      std::optional<std::int64_t> number) {
  if (texts.size() > 2 || (number && !texts.empty())) return FormatInGeneral(format, texts, number);
  std::string out;
  std::size_t size = format.size();
  for (std::string_view text : texts) size += text.size();
  // 20 characters hold the longest 64-bit integer, -9223372036854775808.
  out.reserve(size + (number ? 20 : 0));
  std::size_t next = 0;  // the next text to insert
  bool number_used = false;
  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t percent = format.find('%', at);
    if (percent == std::string_view::npos) {
      out.append(format.substr(at));
      break;
    }
    out.append(format.substr(at, percent - at));
    // A lone % at the end has no verb after it to read.
    if (percent + 1 >= format.size()) return FormatInGeneral(format, texts, number);
    const char verb = format[percent + 1];
    if (verb == '%') {
      out.push_back('%');
    } else if (verb == 's' && !number && next < texts.size()) {
      out.append(texts[next++]);
    } else if (verb == 'd' && number && !number_used) {
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, *number);
      out.append(digits, written.ptr);
      number_used = true;
    } else {
      return FormatInGeneral(format, texts, number);
    }
    at = percent + 2;
  }
  // Arguments left over mean the verbs did not match one to one, so the text built so far is
  // dropped.
  if (next != texts.size() || (number && !number_used)) return FormatInGeneral(format, texts, number);
  return out;
}

std::string QueryCall::Text() const {
  if (!class_name.empty()) {
    // The class fills the first %s and the argument the second, as in SELECT * FROM %s where
    // InstanceID Like '%%%s%%'.
    const std::string_view texts[] = {class_name, argument.value_or("")};
    return QueryText(query.format, texts, std::nullopt);
  }
  if (number) return QueryText(query.format, {}, number);
  if (argument) return QueryText(query.format, std::span<const std::string_view>(&*argument, 1), std::nullopt);
  return QueryText(query.format, {}, std::nullopt);
}

}  // namespace hv::repositories
