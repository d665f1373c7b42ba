// Comparing two answers of the plugin byte by byte, for the compare-modes command: where
// they first differ, and whether a difference is one of the values that change on a host
// between any two runs (a machine's uptime, a disk that grows) rather than one of the
// collection mode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::agentsim {

// The first byte at which two texts differ (a text that is a prefix of the other differs at
// its end).
struct FirstDifference {
  std::size_t offset = 0;  // from 0
  std::size_t line = 1;    // from 1, counted in the first text
  std::size_t column = 1;  // from 1, in bytes
  std::string path;        // the JSON place of the byte, e.g. "guests[2].networks[0].macAddress"; "" when none
  std::string left;        // a short excerpt of each text around the offset, escaped (Escaped)
  std::string right;
  std::size_t marker = 0;  // where the differing byte begins in both excerpts
};
std::optional<FirstDifference> FindFirstDifference(std::string_view left, std::string_view right);

// The text with bytes outside printable ASCII and the back-slash written as \n, \r, \t, \\ or
// \xHH, so an excerpt prints on one line and shows every byte.
std::string Escaped(std::string_view text);

// The place of the byte at offset in a JSON text, as a path of keys and indexes
// ("guests[2].networks[0].macAddress"); "" at the top level or when the text is no JSON.
std::string JsonPathAt(std::string_view json, std::size_t offset);

// The verdict on an answer of one mode (`other`) taken between two answers of the reference
// mode (`before`, `after`) that differ from each other: the host changed while the runs ran.
struct ChangedValue {
  std::string path;
  std::string before, other, after;  // the JSON values, compact
};
struct Bracketed {
  enum class Verdict {
    kAgree,         // other equals the reference apart from values that changed between before and
                    // after, each of which other holds as before or after held it, or (a number)
                    // lies between them
    kDiffer,        // other differs where before and after agree: a difference of the mode
    kInconclusive,  // other differs only where the reference changed too, beyond what the
                    // change explains (or the answers are no JSON): nothing can be said
  };
  Verdict verdict = Verdict::kInconclusive;
  std::string path;                     // kDiffer, kInconclusive: the first place in question
  std::string reason;                   // kDiffer, kInconclusive: what differs there
  std::vector<ChangedValue> changed;    // the values that changed between before and after
  std::string reference_name, other_name;  // how `reason` names the two sides
};
Bracketed CompareBracketed(std::string_view before, std::string_view other, std::string_view after,
                           std::string reference_name = "reference", std::string other_name = "other");

}  // namespace hv::agentsim
