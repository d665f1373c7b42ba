/*
 * Locates the first byte where two texts part, and judges an answer taken between two reference
 * answers as agreeing, differing or undecided. The first job works on raw bytes: the mismatch
 * offset drives the line count, a forward JSON scan for the path, and the excerpts. The second
 * parses all three texts and walks the trees in lockstep, passing one result object down the
 * recursion to gather the verdict and the changed values. Both build paths with the same helpers
 * and escape what they quote.
 */
#include "tools/agent-sim/compare.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace hv::agentsim {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kExcerptBefore = 30;
constexpr std::size_t kExcerptAfter = 50;
constexpr std::size_t kValueExcerpt = 120;

// The part of the excerpt that comes before offset.
std::string ExcerptHead(std::string_view text, std::size_t offset) {
  // The comparison comes before the subtraction because the offset is unsigned: offset 12 gives 0
  // instead of wrapping round, offset 42 gives 12.
  const std::size_t begin = offset > kExcerptBefore ? offset - kExcerptBefore : 0;
  return (begin > 0 ? "..." : "") + Escaped(text.substr(begin, std::min(offset, text.size()) - begin));
}

// Must cut at the same start as ExcerptHead, since the marker is the length of that head. The
// offset may equal the text's length (one text is a prefix of the other); then only the lead-in is
// shown, followed by the note that the text ends.
std::string Excerpt(std::string_view text, std::size_t offset) {
  const std::size_t begin = offset > kExcerptBefore ? offset - kExcerptBefore : 0;
  const std::size_t end = std::min(text.size(), offset + kExcerptAfter);
  std::string out = begin > 0 ? "..." : "";
  out += Escaped(text.substr(begin, end - begin));
  if (end < text.size()) out += "...";
  if (offset >= text.size()) out += " (ends here)";
  return out;
}

std::string Dump(const Json& value) {
  // The replace handler keeps dump from throwing on a string that is not valid UTF-8.
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The cut counts bytes before escaping, so it may split a multi-byte character; Escaped then
  // writes the remaining bytes as \xHH.
  if (text.size() > kValueExcerpt) text = text.substr(0, kValueExcerpt) + "...";
  return Escaped(text);
}

std::string Child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string Child(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Tells whether two values can be walked in lockstep. Keys are compared in document order, which
// ordered_json preserves, so {"a":1,"b":2} and {"b":2,"a":1} have different shapes. Scalars never
// match, which is what ends the descents.
bool SameShape(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key()) return false;
    }
    return true;
  }
  return a.is_array() && b.is_array() && a.size() == b.size();
}

// The deepest place where a and b (which differ) still differ, descending while both have the
// same keys or length.
void DeepestDifference(const Json& a, const Json& b, const std::string& path, std::string& at, std::string& what,
                       const std::string& a_name, const std::string& b_name) {
  if (SameShape(a, b)) {
    if (a.is_object()) {
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        // Only the first differing child is followed, so one place is reported even when several
        // differ.
        if (x.value() != y.value()) return DeepestDifference(x.value(), y.value(), Child(path, x.key()), at, what, a_name, b_name);
      }
    } else {
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return DeepestDifference(a[i], b[i], Child(path, i), at, what, a_name, b_name);
      }
    }
  }
  at = path;
  what = a_name + " " + Dump(a) + ", " + b_name + " " + Dump(b);
}

// Every place where before and after differ (the values that changed on the host).
void CollectChanged(const Json& before, const Json& other, const Json& after, const std::string& path,
                    std::vector<ChangedValue>& out) {
  if (before == after) return;
  // Other is checked as well because the loops below advance its iterator and index it without
  // bounds of their own. When a shape changed, for example an array that grew from 2 to 3
  // elements, the whole value becomes one entry.
  if (SameShape(before, after) && SameShape(before, other)) {
    if (before.is_object()) {
      auto o = other.begin();
      auto a = after.begin();
      for (auto b = before.begin(); b != before.end(); ++b, ++o, ++a) {
        CollectChanged(b.value(), o.value(), a.value(), Child(path, b.key()), out);
      }
    } else {
      for (std::size_t i = 0; i < before.size(); ++i) CollectChanged(before[i], other[i], after[i], Child(path, i), out);
    }
    return;
  }
  out.push_back({path, Dump(before), Dump(other), Dump(after)});
}

using Verdict = Bracketed::Verdict;

// Walks other against before and after; records the first place that decides against
// agreement. Returns false once the verdict is kDiffer (nothing more to look at).
bool Walk(const Json& before, const Json& other, const Json& after, const std::string& path, Bracketed& out) {
  // Must precede the test for an unchanged reference: past this point other matches neither side,
  // so before == after alone proves a difference.
  if (other == before || other == after) {
    CollectChanged(before, other, after, path, out.changed);
    return true;
  }
  if (before == after) {
    // Overwrites an inconclusive place recorded earlier in the walk: a definite difference
    // outranks a doubtful one.
    out.verdict = Verdict::kDiffer;
    DeepestDifference(before, other, path, out.path, out.reason, out.reference_name, out.other_name);
    return false;
  }
  if (SameShape(before, after) && SameShape(before, other)) {
    if (before.is_object()) {
      auto o = other.begin();
      auto a = after.begin();
      for (auto b = before.begin(); b != before.end(); ++b, ++o, ++a) {
        if (!Walk(b.value(), o.value(), a.value(), Child(path, b.key()), out)) return false;
      }
    } else {
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (!Walk(before[i], other[i], after[i], Child(path, i), out)) return false;
      }
    }
    return true;
  }
  if (before.is_number() && other.is_number() && after.is_number()) {
    // Ordering the two bounds lets a falling value work like a rising one. With 100 before and 110
    // after, 104 is accepted and listed as changed, while 120 goes on to the inconclusive case.
    const Json& low = before < after ? before : after;
    const Json& high = before < after ? after : before;
    if (!(other < low) && !(high < other)) {
      out.changed.push_back({path, Dump(before), Dump(other), Dump(after)});
      return true;
    }
  }
  // Only the first doubtful place is kept, yet the walk goes on, since a later sibling may still
  // turn the verdict into kDiffer.
  if (out.verdict == Verdict::kAgree) {
    out.verdict = Verdict::kInconclusive;
    out.path = path;
    out.reason = out.reference_name + " " + Dump(before) + " then " + Dump(after) + ", " + out.other_name + " " + Dump(other);
  }
  out.changed.push_back({path, Dump(before), Dump(other), Dump(after)});
  return true;
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: a byte such as 0xE9 held in a signed char would be negative and
  // print with extra hex digits, overflowing the five-byte buffer.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

// Scans only the bytes before offset, keeping one frame per open object or array, and joins the
// frames into a path; nothing is validated. In {"a":[1,{"b":2}]} offset 13, the digit 2, gives
// a[1].b. An offset inside a key yields the enclosing object's path, because a key is stored only
// at its closing quote.
std::string JsonPathAt(std::string_view json, std::size_t offset) {
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    bool expect_key = false;
  };
  std::vector<Frame> stack;
  bool in_string = false;
  bool escape = false;
  bool collecting_key = false;
  std::string text;
  const std::size_t end = std::min(offset, json.size());
  for (std::size_t i = 0; i < end; ++i) {
    const char c = json[i];
    // Inside a string, brackets, commas and colons are plain text, and an escaped quote does not
    // end it. Keys keep their escapes as written.
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
        if (collecting_key && !stack.empty()) stack.back().key = text;
        collecting_key = false;
        continue;
      }
      if (collecting_key) text.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        // Only a string where a key is due names a member; after the colon, strings are values.
        collecting_key = !stack.empty() && !stack.back().array && stack.back().expect_key;
        text.clear();
        break;
      case '{': stack.push_back({false, 0, {}, true}); break;
      case '[': stack.push_back({true, 0, {}, false}); break;
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        break;
      case ',':
        if (!stack.empty() && stack.back().array) ++stack.back().index;
        if (!stack.empty() && !stack.back().array) {
          stack.back().expect_key = true;
          // Without this, a byte between the comma and the next key would be placed under the
          // previous member.
          stack.back().key.clear();
        }
        break;
      case ':':
        if (!stack.empty() && !stack.back().array) stack.back().expect_key = false;
        break;
      default: break;
    }
  }
  std::string path;
  for (const Frame& f : stack) {
    if (f.array) {
      path = Child(path, f.index);
    } else if (!f.key.empty()) {
      path = Child(path, f.key);
    }
  }
  return path;
}

std::optional<FirstDifference> FindFirstDifference(std::string_view left, std::string_view right) {
  // The four-iterator form stops at the end of the shorter text, so lengths may differ.
  const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
  if (l == left.end() && r == right.end()) return std::nullopt;
  FirstDifference d;
  d.offset = static_cast<std::size_t>(l - left.begin());
  for (std::size_t i = 0; i < d.offset; ++i) {
    if (left[i] == '\n') {
      ++d.line;
      d.column = 1;
    } else {
      ++d.column;
    }
  }
  d.path = JsonPathAt(left, d.offset);
  d.left = Excerpt(left, d.offset);
  d.right = Excerpt(right, d.offset);
  // Measured on the left text but valid for both, as the bytes before the offset are equal. It is
  // taken after escaping, so a newline in the head counts as two columns.
  d.marker = ExcerptHead(left, d.offset).size();
  return d;
}

Bracketed CompareBracketed(std::string_view before, std::string_view other, std::string_view after,
                           std::string reference_name, std::string other_name) {
  Bracketed out;
  out.reference_name = std::move(reference_name);
  out.other_name = std::move(other_name);
  // With exceptions turned off, a text that fails to parse comes back as a discarded value, tested
  // below.
  const Json b = Json::parse(before, nullptr, false);
  const Json o = Json::parse(other, nullptr, false);
  const Json a = Json::parse(after, nullptr, false);
  if (b.is_discarded() || o.is_discarded() || a.is_discarded()) {
    out.verdict = Verdict::kInconclusive;
    out.reason = "an answer is not JSON, so the values that changed cannot be told apart";
    return out;
  }
  // Has to be set before the walk, which records a doubtful place only while the verdict is still
  // kAgree.
  out.verdict = Verdict::kAgree;
  Walk(b, o, a, "", out);
  return out;
}

}  // namespace hv::agentsim
