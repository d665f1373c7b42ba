#include "sim/row_index.h"

#include <algorithm>
#include <limits>

#include "sim/host.h"
#include "sim/text.h"

namespace hv::sim {

using Kind = wmi::Value::Kind;

std::unique_ptr<RowIndex::PropertyIndex> RowIndex::Build(const WmiClass& cls, std::size_t property) {
  auto index = std::make_unique<PropertyIndex>();
  std::size_t length = 1;
  for (const auto& row : cls.instances) {
    const wmi::Value& v = row[property];
    if (v.kind == Kind::kString) length += v.text.size() + 1;
  }
  if (length > std::numeric_limits<std::uint32_t>::max() ||
      cls.instances.size() > std::numeric_limits<std::uint32_t>::max()) {
    index->indexable = false;
    return index;
  }
  index->text.reserve(length);
  index->text.push_back(kSeparator);
  for (std::uint32_t r = 0; r < cls.instances.size(); ++r) {
    const wmi::Value& v = cls.instances[r][property];
    if (v.kind == Kind::kBool || v.kind == Kind::kInt || v.kind == Kind::kUInt || v.kind == Kind::kDouble) {
      index->non_strings.push_back(r);
    }
    if (v.kind != Kind::kString) continue;
    if (v.text.find(kSeparator) != std::string::npos) {
      index->indexable = false;
      continue;
    }
    index->starts.push_back(static_cast<std::uint32_t>(index->text.size()));
    index->rows.push_back(r);
    for (char c : v.text) index->text.push_back(FoldAscii(c));
    index->text.push_back(kSeparator);
  }
  if (!index->indexable) return index;
  // Suffixes that begin with a value's first character or with the separator before it.
  const std::string_view text = index->text;
  index->suffixes.resize(text.size());
  for (std::uint32_t i = 0; i < text.size(); ++i) index->suffixes[i] = i;
  // Each suffix is ordered by its text up to the separator that ends its value (the next
  // one, for a suffix that begins on a separator): a looked-up text holds a separator only at
  // its ends, so its comparison with a suffix is decided within that part, and the matches
  // stay one run of the order. Comparing whole suffixes instead costs the length of the run
  // of equal values that follows (a class whose rows mostly share a value, quadratic).
  auto value_part = [text](std::uint32_t at) {
    const std::size_t end = text.find(kSeparator, at + 1);
    return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
  };
  std::sort(index->suffixes.begin(), index->suffixes.end(),
            [&](std::uint32_t a, std::uint32_t b) { return value_part(a) < value_part(b); });
  return index;
}

const RowIndex::PropertyIndex& RowIndex::For(const WmiClass& cls, std::size_t property) {
  std::lock_guard lock(mutex_);
  auto& slot = properties_[property];
  if (!slot) slot = Build(cls, property);
  return *slot;
}

std::optional<RowIndex::Matches> RowIndex::Find(const WmiClass& cls, std::size_t property, std::string_view folded) {
  if (folded.empty()) return std::nullopt;
  if (folded.size() > 2 && folded.substr(1, folded.size() - 2).find(kSeparator) != std::string_view::npos) {
    return std::nullopt;
  }
  const PropertyIndex& index = For(cls, property);
  if (!index.indexable) return std::nullopt;
  const std::string_view text = index.text;
  auto prefix = [&](std::uint32_t at) { return text.substr(at, folded.size()); };
  const auto first = std::lower_bound(index.suffixes.begin(), index.suffixes.end(), folded,
                                      [&](std::uint32_t at, std::string_view key) { return prefix(at) < key; });
  const auto last = std::upper_bound(first, index.suffixes.end(), folded,
                                     [&](std::string_view key, std::uint32_t at) { return key < prefix(at); });
  Matches m;
  m.index_ = &index;
  m.anchored_ = folded.front() == kSeparator;
  m.first_ = static_cast<std::size_t>(first - index.suffixes.begin());
  m.last_ = static_cast<std::size_t>(last - index.suffixes.begin());
  return m;
}

std::vector<std::uint32_t> RowIndex::Matches::Rows() const {
  std::vector<std::uint32_t> rows;
  if (index_ == nullptr) return rows;
  rows.reserve(Size());
  for (std::size_t i = first_; i < last_; ++i) {
    // The value the match begins in: the last start at or before it (a match that begins
    // on the separator before a value belongs to that value).
    const std::uint32_t at = index_->suffixes[i] + (anchored_ ? 1 : 0);
    const auto start = std::upper_bound(index_->starts.begin(), index_->starts.end(), at);
    if (start == index_->starts.begin()) continue;
    rows.push_back(index_->rows[static_cast<std::size_t>(start - index_->starts.begin()) - 1]);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

std::optional<std::vector<std::uint32_t>> RowIndex::Containing(const WmiClass& cls, std::size_t property,
                                                               std::string_view folded) {
  auto matches = Find(cls, property, folded);
  if (!matches) return std::nullopt;
  return matches->Rows();
}

const std::vector<std::uint32_t>& RowIndex::NonStrings(const WmiClass& cls, std::size_t property) {
  return For(cls, property).non_strings;
}

}  // namespace hv::sim
