/*
 * Rewrites a per-machine WQL query as text that reads the rows of all machines at once.
 * MakeBulkForm cuts the query format into selection, class and condition with FindWord and Trim,
 * drops the comparison with the key and keeps the fixed part of the condition. Because the key no
 * longer filters, it is added to the selection, together with the properties ConditionProperties
 * finds in the fixed part, so that the caller can match rows to machines.
 */
#include "src/repositories/bulk_form.h"

#include <cctype>

#include "lib/util/strings.h"

namespace hv::repositories {
namespace {

// The position of a keyword standing as a word of its own (case-insensitive) at or after
// `from`; npos when there is none.
std::size_t FindWord(std::string_view text, std::string_view word, std::size_t from = 0) {
  // Only spaces and the ends of the text bound a word, so in "SELECT FromDate FROM X" the search
  // for "FROM" passes over "FromDate" and stops at 16.
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const bool ends = at + word.size() == text.size() || text[at + word.size()] == ' ';
    if (starts && ends && util::EqualFoldAscii(text.substr(at, word.size()), word)) return at;
  }
  return std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The properties a condition names, in order: every name outside a quoted literal that is
// not a WQL keyword.
std::vector<std::string> ConditionProperties(std::string_view condition) {
  static constexpr std::string_view kKeywords[] = {"and", "or", "not", "like", "is", "null", "true", "false"};
  std::vector<std::string> out;
  for (std::size_t at = 0; at < condition.size();) {
    const char c = condition[at];
    // A quoted literal is skipped as a whole, so "Caption='Memory'" names Caption but not Memory.
    // A quote that is never closed ends the scan.
    if (c == '\'' || c == '"') {
      at = condition.find(c, at + 1);
      at = at == std::string_view::npos ? condition.size() : at + 1;
    } else if (IsNameChar(c) && std::isdigit(static_cast<unsigned char>(c)) == 0) {
      std::size_t end = at;
      while (end < condition.size() && IsNameChar(condition[end])) ++end;
      const std::string_view name = condition.substr(at, end - at);
      bool keyword = false;
      for (std::string_view k : kKeywords) keyword = keyword || util::EqualFoldAscii(name, k);
      if (!keyword) out.emplace_back(name);
      at = end;
    } else {
      ++at;
    }
  }
  return out;
}

}  // namespace

// The format must begin with "SELECT" and hold FROM as a separate word, followed by one space and
// the class; the offsets below rely on this and are not checked.
BulkForm MakeBulkForm(const WmiQuery& query, std::string_view class_name,
                      const std::vector<std::string_view>& fields) {
  const std::string_view format = query.format;
  // "SELECT <selection> FROM <class> <where> ...", keywords kept as the query writes them.
  const std::size_t from = FindWord(format, "FROM");
  // The 6 is the length of "SELECT". In "SELECT Limit FROM X", FROM stands at 13, so the seven
  // characters from 6 are " Limit " and the class begins at 18.
  const std::string_view selection = Trim(format.substr(6, from - 6));
  const std::string_view from_word = format.substr(from, 4);
  const std::size_t class_at = from + 5;
  std::size_t class_end = format.find(' ', class_at);
  if (class_end == std::string_view::npos) class_end = format.size();
  std::string_view cls = format.substr(class_at, class_end - class_at);
  if (cls == "%s") cls = class_name;
  const std::size_t where = FindWord(format, "WHERE", class_end);
  const std::string_view where_word = where == std::string_view::npos ? "WHERE" : format.substr(where, 5);
  std::string rest = " " + std::string(from_word) + " " + std::string(cls);
  if (!query.fixed.empty()) rest += " " + std::string(where_word) + " " + std::string(query.fixed);

  BulkForm form;
  const bool every_property = selection == "*";
  if (!every_property) {
    // The loop runs while at is at most the size, and the last part sets at to size + 1, which
    // ends it.
    for (std::size_t at = 0; at <= selection.size();) {
      std::size_t comma = selection.find(',', at);
      if (comma == std::string_view::npos) comma = selection.size();
      form.selection.emplace_back(Trim(selection.substr(at, comma - at)));
      at = comma + 1;
    }
  }
  // With no field list there is nothing to narrow the read to, so text already reads every
  // property and every_property_text stays empty.
  if (every_property && fields.empty()) {
    form.text = "SELECT *" + rest;
    return form;
  }
  // The selection (the query's own, or the record's fields), then what the condition names
  // that it does not hold yet.
  std::vector<std::string> named = every_property ? std::vector<std::string>(fields.begin(), fields.end())
                                                  : std::vector<std::string>{};
  for (std::string& name : ConditionProperties(query.fixed)) named.push_back(std::move(name));
  named.emplace_back(query.key);
  // Names are added to this working copy and to the text, while form.selection keeps only what the
  // query itself selects. With the selection "Limit, InstanceID", the fixed part
  // "Caption='Memory'" and the key InstanceID, only ", Caption" is appended.
  std::vector<std::string> chosen = form.selection;
  form.text = "SELECT " + std::string(every_property ? "" : selection);
  for (const std::string& name : named) {
    bool have = false;
    // WMI property names ignore case, so a name that differs only in case counts as already
    // selected.
    for (const std::string& s : chosen) have = have || util::EqualFoldAscii(s, name);
    if (have) continue;
    form.text += chosen.empty() ? name : ", " + name;
    chosen.push_back(name);
  }
  form.text += rest;
  if (every_property) form.every_property_text = "SELECT *" + rest;
  return form;
}

}  // namespace hv::repositories
