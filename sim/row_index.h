// Look-up structures over the instances of one simulated WMI class, so that a query whose
// condition holds an equality or a LIKE on a property visits only the rows that can match
// instead of every row of the class.
//
// Per property, on first use, the index concatenates the case-folded string values of the
// rows, each framed by a separator byte, and sorts the suffixes of that text, each up to the
// end of its value (a suffix array cut at the values' ends). Any folded text then finds every
// row whose value contains it in O(|text| log n);
// framing it with the separator on one or both sides finds prefixes and whole values.
//
// The index is an over-approximation helper: callers still evaluate the full condition on
// every candidate. It never changes once built, and building is guarded, so one index may
// serve queries on several threads. A class whose instances change needs a fresh index.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/wmi/client.h"

namespace hv::sim {

struct WmiClass;

class RowIndex {
  struct PropertyIndex;

 public:
  // Separates values in the indexed text; a folded text holding it is never looked up.
  static constexpr char kSeparator = '\0';

  // The places where a folded text occurs in one property's values; Size() bounds the number
  // of rows from above at no cost, Rows() lists them.
  class Matches {
   public:
    std::size_t Size() const { return last_ - first_; }
    // The rows (ascending positions) whose value holds the text.
    std::vector<std::uint32_t> Rows() const;

   private:
    friend class RowIndex;
    const PropertyIndex* index_ = nullptr;
    bool anchored_ = false;  // the text begins with the separator
    std::size_t first_ = 0, last_ = 0;
  };

  // Where `folded` occurs in the string values of `property`; `folded` may begin or end with
  // kSeparator to anchor it at the start or the end of the value. nullopt when the property
  // cannot be indexed (a value holds the separator) or `folded` is empty or holds a
  // separator in its middle.
  std::optional<Matches> Find(const WmiClass& cls, std::size_t property, std::string_view folded);

  // The same, listed: the rows whose string value of `property` contains `folded`.
  std::optional<std::vector<std::uint32_t>> Containing(const WmiClass& cls, std::size_t property,
                                                       std::string_view folded);

  // The rows (ascending positions) whose value of `property` is a boolean or a number: the
  // ones that may compare equal to a string literal that reads as a number or a truth value.
  const std::vector<std::uint32_t>& NonStrings(const WmiClass& cls, std::size_t property);

 private:
  struct PropertyIndex {
    bool indexable = true;
    std::string text;                    // separator, value, separator, value, ..., separator
    std::vector<std::uint32_t> suffixes; // positions in `text`, sorted by the text from there to the end of its value
    std::vector<std::uint32_t> starts;   // where each indexed row's value begins in `text`
    std::vector<std::uint32_t> rows;     // the row of each entry of `starts`
    std::vector<std::uint32_t> non_strings;
  };

  const PropertyIndex& For(const WmiClass& cls, std::size_t property);
  static std::unique_ptr<PropertyIndex> Build(const WmiClass& cls, std::size_t property);

  std::mutex mutex_;
  std::unordered_map<std::size_t, std::unique_ptr<PropertyIndex>> properties_;
};

}  // namespace hv::sim
