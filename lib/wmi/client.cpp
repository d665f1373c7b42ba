/*
 * Holds the platform-neutral part of query rows: a column table searched by name, and rows that
 * store their values by column position. Row::Find asks Columns::Find for the position and then At
 * for the value, so the name search runs on the shared table and the value search on the row's own
 * sorted list. Row::Set keeps that list in the order both binary searches on it need.
 */
#include "lib/wmi/client.h"

#include <algorithm>

#include "lib/util/duration.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"

namespace hv::wmi {

namespace {

// The order a table's names are looked up in: shorter names first, names of one length by
// their letters without regard to case (so most comparisons end at the lengths).
bool NameLess(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = util::FoldAscii(a[i]), y = util::FoldAscii(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// Static, so the reference At returns for an absent value outlives the row.
const Value kNull;

}  // namespace

Columns::Columns(std::vector<std::string> names) : names_(std::move(names)) {
  // Positions are sorted here and names_ stays in class order: the names Name, ID give by_name_ 1,
  // 0.
  by_name_.resize(names_.size());
  for (std::uint32_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return NameLess(names_[a], names_[b]); });
}

std::optional<std::uint32_t> Columns::Find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](std::uint32_t position, std::string_view n) { return NameLess(names_[position], n); });
  // lower_bound stops at the first name not less than the one sought; if the sought name is not
  // less either, the two are equal but for case.
  if (it == by_name_.end() || NameLess(name, names_[*it])) return std::nullopt;
  return *it;
}

Row Row::Of(std::vector<std::pair<std::string, Value>> properties) {
  std::vector<std::string> names;
  names.reserve(properties.size());
  for (const auto& [name, value] : properties) names.push_back(name);
  Row row(std::make_shared<const Columns>(std::move(names)));
  // A null value stores nothing, but its name is in the table, so Find gives a pointer to a null
  // value and not nullptr.
  for (std::uint32_t i = 0; i < properties.size(); ++i) row.Set(i, std::move(properties[i].second));
  return row;
}

const Value* Row::Find(std::string_view name) const {
  if (columns_ == nullptr) return nullptr;
  std::optional<std::uint32_t> position = columns_->Find(name);
  return position ? &At(*position) : nullptr;
}

const Value& Row::At(std::uint32_t position) const {
  auto it = std::lower_bound(values_.begin(), values_.end(), position,
                             [](const std::pair<std::uint32_t, Value>& v, std::uint32_t p) { return v.first < p; });
  return it != values_.end() && it->first == position ? it->second : kNull;
}

void Row::Set(std::uint32_t position, Value value) {
  auto it = std::lower_bound(values_.begin(), values_.end(), position,
                             [](const std::pair<std::uint32_t, Value>& v, std::uint32_t p) { return v.first < p; });
  const bool held = it != values_.end() && it->first == position;
  if (value.kind == Value::Kind::kNull) {
    // Setting null removes an earlier value, so no stored entry is null.
    if (held) values_.erase(it);
  } else if (held) {
    it->second = std::move(value);
  } else {
    values_.emplace(it, position, std::move(value));
  }
}

Error QueryTimedOut(std::string_view wmi_namespace, std::string_view wql, std::chrono::milliseconds limit) {
  return MakeWmiError(FailureKind::kTimedOut,
                      Sprintf("WMI query in namespace %s did not finish within %s: %s",
                              wmi_namespace.empty() ? std::string_view("root\\cimv2") : wmi_namespace,
                              util::FormatDuration(limit), wql));
}

}  // namespace hv::wmi
