/*
 * Resolves a request target to the index of a stored template and the values of its variables. Add
 * cuts a template into literal and variable segments once; Match cuts the target with the same
 * SplitSegments, so both sides agree on empty and trailing segments, then compares decoded
 * segments position by position. Templates are only ever appended, so an index handed out by Add
 * stays valid.
 */
#include "lib/plugin/protocol/http/path_router.h"

#include <utility>

namespace hv::protocol::http {
namespace {

std::vector<std::string_view> SplitSegments(std::string_view path) {
  // path begins with '/'; "/" -> [""], "/a/b" -> ["a", "b"], "/a/" -> ["a", ""].
  std::vector<std::string_view> out;
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // An escape needs two more bytes: "a%4" stops here at i = 1, since 3 >= 3. For "%2F", hi = 2
    // and lo = 15 give 47, a '/'.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]);
    int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::size_t PathRouter::Add(std::string_view path_template) {
  Template t;
  if (!path_template.empty() && path_template.front() == '/') {
    t.valid = true;
    for (std::string_view seg : SplitSegments(path_template)) {
      Segment s;
      // At least one character must stand between the braces: "{}" has size 2 and stays a literal.
      if (seg.size() >= 3 && seg.front() == '{' && seg.back() == '}') {
        s.variable = true;
        s.text = std::string(seg.substr(1, seg.size() - 2));
      } else {
        s.text = std::string(seg);
      }
      t.segments.push_back(std::move(s));
    }
  }
  // A template without a leading '/' still takes a slot, so that indexes keep step with the calls
  // of Add.
  templates_.push_back(std::move(t));
  return templates_.size() - 1;
}

std::optional<PathMatch> PathRouter::Match(std::string_view target) const {
  std::string_view path = target.substr(0, target.find('?'));
  // An absolute-form target ("http://host/x") is matched by its path.
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (path.substr(0, scheme.size()) == scheme) {
      std::size_t slash = path.find('/', scheme.size());
      path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      break;
    }
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> raw = SplitSegments(path);
  std::vector<std::string> segments;
  segments.reserve(raw.size());
  // Decoding comes after splitting, so "/a%2Fb" is the one segment "a/b". A single malformed
  // escape leaves the whole target unmatched.
  for (std::string_view seg : raw) {
    std::optional<std::string> decoded = Unescape(seg);
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
  }
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    const Template& t = templates_[i];
    if (!t.valid || t.segments.size() != segments.size()) continue;
    PathMatch m;
    m.route = i;
    bool ok = true;
    for (std::size_t k = 0; k < segments.size() && ok; ++k) {
      const Segment& s = t.segments[k];
      if (s.variable) {
        ok = !segments[k].empty();
        // A name used twice in one template keeps the value of its later segment.
        if (ok) m.vars[s.text] = segments[k];
      } else {
        ok = s.text == segments[k];
      }
    }
    if (ok) return m;
  }
  return std::nullopt;
}

}  // namespace hv::protocol::http
