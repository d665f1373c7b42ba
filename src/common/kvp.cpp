#include "src/common/kvp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "lib/util/strings.h"

namespace hv::common::kvp {
namespace {

using util::CutEchoed;

// The parser's own character classes, so that the nesting bound below follows the parser
// exactly where it can.
bool IsWhitespace(char c) {
  return rapidxml::internal::lookup_tables<0>::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool IsNodeNameChar(char c) {
  return rapidxml::internal::lookup_tables<0>::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool IsAttributeNameChar(char c) {
  return rapidxml::internal::lookup_tables<0>::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

bool StartsWithFold(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper_prefix[i]) return false;
  }
  return true;
}

// True when the text holds "<!DOCTYPE" or "<!ENTITY", in any case.
bool HasDeclaration(std::string_view text) {
  for (std::size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
    const std::string_view rest = text.substr(at + 2);
    if (StartsWithFold(rest, "DOCTYPE") || StartsWithFold(rest, "ENTITY")) return true;
  }
  return false;
}

// An upper bound of the element nesting the recursive parser would reach on text. The
// parser recurses once per element that is opened with '>' (not '/>'); this walk follows
// its tokenisation (comments, CDATA, processing instructions, other "<!" nodes, quoted
// attribute values). Where the walk cannot follow (text the parser rejects), it adds every
// remaining '<' to the current depth, since each level of recursion needs one. So the bound
// is never above the number of '<' in the text.
std::size_t NestingBound(std::string_view s, std::size_t limit) {
  const std::size_t n = s.size();
  std::size_t depth = 0;
  std::size_t max_depth = 0;
  auto give_up = [&](std::size_t from) {
    std::size_t rest = from < n ? static_cast<std::size_t>(std::count(s.begin() + from, s.end(), '<')) : 0;
    return std::max(max_depth, depth + rest);
  };
  auto skip_past = [&](std::size_t from, std::string_view end) -> std::size_t {
    std::size_t at = s.find(end, from);
    return at == std::string_view::npos ? n : at + end.size();
  };
  auto skip_ws = [&](std::size_t j) {
    while (j < n && IsWhitespace(s[j])) ++j;
    return j;
  };

  std::size_t i = 0;
  while (true) {
    i = s.find('<', i);
    if (i == std::string_view::npos || i + 1 >= n) break;
    const char c = s[i + 1];
    if (c == '/') {  // closing tag: name, blanks, '>'
      if (depth > 0) --depth;
      i = skip_past(i + 2, ">");
      continue;
    }
    if (c == '?') {  // declaration or processing instruction
      i = skip_past(i + 2, "?>");
      continue;
    }
    if (c == '!') {
      if (s.substr(i, 4) == "<!--") {
        i = skip_past(i + 4, "-->");
      } else if (s.substr(i, 9) == "<![CDATA[") {
        i = skip_past(i + 9, "]]>");
      } else {
        i = skip_past(i + 2, ">");
      }
      continue;
    }
    // An element: name, attributes, then '>' (opens a level) or "/>" (empty element).
    std::size_t j = i + 1;
    while (j < n && IsNodeNameChar(s[j])) ++j;
    if (j == i + 1) return give_up(i + 1);
    j = skip_ws(j);
    while (j < n && IsAttributeNameChar(s[j])) {
      ++j;
      while (j < n && IsAttributeNameChar(s[j])) ++j;
      j = skip_ws(j);
      if (j >= n || s[j] != '=') return give_up(j);
      j = skip_ws(j + 1);
      if (j >= n || (s[j] != '\'' && s[j] != '"')) return give_up(j);
      std::size_t close = s.find(s[j], j + 1);
      if (close == std::string_view::npos) return give_up(j + 1);
      j = skip_ws(close + 1);
    }
    if (j < n && s[j] == '>') {
      ++depth;
      max_depth = std::max(max_depth, depth);
      if (max_depth > limit) return max_depth;
      i = j + 1;
    } else if (j + 1 < n && s[j] == '/' && s[j + 1] == '>') {
      i = j + 2;
    } else {
      return give_up(j);
    }
  }
  return max_depth;
}

// XML 1.0's Char production.
bool IsXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Character data or an attribute value as written, with its references translated, added
// to `out`. Only the five predefined entities and character references exist (no
// declaration is ever read): a '&' that does not begin one of them is not well-formed. What
// is added is never longer than `raw`.
Error UnescapeInto(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos || semi == amp + 1) {
      return Error("XML syntax error: '&' that does not begin a reference");
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    i = semi + 1;
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name.front() == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return Error("XML syntax error: empty character reference");
      std::uint32_t cp = 0;
      for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
          d = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          return Error("XML syntax error: invalid character reference");
        }
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) return Error("XML syntax error: character reference beyond Unicode");
      }
      if (!IsXmlChar(cp)) return Error("exchange item refers to a character that is not allowed");
      util::AppendUtf8(out, static_cast<char32_t>(cp));
    } else {
      return Errorf("XML syntax error: undefined entity &%s;", CutEchoed(name, 64));
    }
  }
  return Error();
}

Result<std::string> Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  HV_RETURN_IF_ERROR(UnescapeInto(raw, out));
  return out;
}

// The reference check of Unescape without building the text (most texts hold no '&').
Error CheckReferences(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return Error();
  return Unescape(raw).error();
}

// The XML 1.0 well-formedness rules the parser does not enforce, over every node: references
// in character data and attribute values, no '<' in an attribute value, no attribute twice
// on one element, no "]]>" in character data. Nesting is already bounded by kMaxNesting.
Error CheckWellFormed(const rapidxml::xml_node<char>* node) {
  if (node->type() == rapidxml::node_data) {
    const std::string_view text(node->value(), node->value_size());
    if (text.find("]]>") != std::string_view::npos) return Error("XML syntax error: ']]>' in character data");
    return CheckReferences(text);
  }
  if (node->type() != rapidxml::node_element) return Error();
  // Elements carry one or two attributes: compare each with the ones before it, and keep a
  // set only for an element with many (so a hostile item stays linear).
  constexpr std::size_t kFewAttributes = 8;
  std::size_t count = 0;
  std::set<std::string_view> names;
  for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    const std::string_view name(a->name(), a->name_size());
    bool twice = false;
    if (++count <= kFewAttributes) {
      for (const rapidxml::xml_attribute<char>* b = node->first_attribute(); b != a && !twice; b = b->next_attribute()) {
        twice = std::string_view(b->name(), b->name_size()) == name;
      }
    } else {
      if (names.empty()) {
        for (const rapidxml::xml_attribute<char>* b = node->first_attribute(); b != a; b = b->next_attribute()) {
          names.emplace(b->name(), b->name_size());
        }
      }
      twice = !names.insert(name).second;
    }
    if (twice) return Errorf("XML syntax error: attribute %s given twice", CutEchoed(name, 64));
    const std::string_view value(a->value(), a->value_size());
    if (value.find('<') != std::string_view::npos) return Error("XML syntax error: '<' in an attribute value");
    HV_RETURN_IF_ERROR(CheckReferences(value));
  }
  for (const rapidxml::xml_node<char>* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
    HV_RETURN_IF_ERROR(CheckWellFormed(child));
  }
  return Error();
}

// The text of an element: its character data (references translated) and CDATA sections,
// concatenated. The item has passed CheckWellFormed.
std::string ElementText(const rapidxml::xml_node<char>* element) {
  std::string text;
  for (const rapidxml::xml_node<char>* child = element->first_node(); child != nullptr;
       child = child->next_sibling()) {
    if (child->type() == rapidxml::node_data) {
      text += Unescape(std::string_view(child->value(), child->value_size())).value();
    } else if (child->type() == rapidxml::node_cdata) {
      text.append(child->value(), child->value_size());
    }
  }
  return text;
}

// The parser's document, one per thread and emptied for each item. It carries a 64 KiB
// pool: kept off the stack, and reused, since an inventory reads several items per machine
// and a fresh 64 KiB block each time costs more than the parse of a small item.
rapidxml::xml_document<char>* ThreadDocument() {
  thread_local const std::unique_ptr<rapidxml::xml_document<char>> document =
      std::make_unique<rapidxml::xml_document<char>>();
  document->clear();
  return document.get();
}

bool CleanText(std::string_view text) { return text.find('\0') == std::string_view::npos && ValidUTF8(text); }

// What the one pass below needs to know of a byte.
enum : unsigned char {
  kLetter = 1,     // an ASCII letter (names)
  kEndsValue = 2,  // '"', '<', '&', NUL or a byte beyond ASCII: stops the scan of an attribute value
  kEndsText = 4,   // '<', '&', ']', NUL or a byte beyond ASCII: stops the scan of character data
};
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    unsigned char bits = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) bits |= kLetter;
    if (c == '"' || c == '<' || c == '&' || c == 0 || c >= 0x80) bits |= kEndsValue;
    if (c == '<' || c == '&' || c == ']' || c == 0 || c >= 0x80) bits |= kEndsText;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}();

inline unsigned char ByteClass(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// Reads the usual form of an item in one pass, without building the parser's document:
//
//   <ROOT A="v" ...><PROPERTY NAME="n" ...><VALUE>text</VALUE></PROPERTY><PROPERTY ...></PROPERTY>...</ROOT>
//
// element and attribute names of ASCII letters, one blank before each attribute, at most
// eight attributes on an element and none twice, values in double quotes without '<' or
// '&', the VALUE element (or none) alone in each PROPERTY, its text without "]]>" and not
// blank only (references translated), and nothing else: no blank between tags, comment,
// CDATA, processing instruction, other element or empty-element tag. The pass also makes
// the checks every item passes before it is parsed (size, NUL, UTF-8; such an item holds
// no declaration and nests three levels), so an item it reads is one the checks let
// through, is well-formed, and reads as the document reads it. Anything else returns
// false, and the checks and the document read the item (and find its fault, if it has one).
//
// The properties are views into the item, or into `scratch` for a text that held
// references.
class usualForm {
 public:
  usualForm(std::string_view item, std::string& scratch) : item_(item), end_(item.data() + item.size()), scratch_(scratch) {}

  bool Read(std::vector<PropertyView>& out) {
    if (item_.size() > kMaxItemSize) return false;
    scratch_.clear();
    const char* at = item_.data();
    if (!Take(at, "<")) return false;
    const char* root = at;
    at = SkipLetters(at);
    const std::string_view root_name(root, static_cast<std::size_t>(at - root));
    std::string_view unused;
    if (root_name.empty() || !Attributes(at, unused)) return false;
    while (true) {
      PropertyView prop;
      if (!Take(at, "<PROPERTY")) {
        return Take(at, "</") && Take(at, root_name) && Take(at, ">") && at == end_ &&
               (!beyond_ascii_ || ValidUTF8(item_));
      }
      if (!Attributes(at, prop.name)) return false;
      if (!Take(at, "</PROPERTY>")) {
        if (!Take(at, "<VALUE>") || !Text(at, prop.value) || !Take(at, "</VALUE></PROPERTY>")) return false;
      }
      out.push_back(prop);
    }
  }

 private:
  // (Positions are local pointers passed by reference: the helpers are inlined, and the
  // position stays in a register rather than a member reloaded at every byte.)
  template <std::size_t N>
  bool Take(const char*& at, const char (&part)[N]) const {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - at) < n || std::memcmp(at, part, n) != 0) return false;
    at += n;
    return true;
  }
  bool Take(const char*& at, std::string_view part) const {
    if (static_cast<std::size_t>(end_ - at) < part.size() || std::memcmp(at, part.data(), part.size()) != 0) {
      return false;
    }
    at += part.size();
    return true;
  }
  const char* SkipLetters(const char* at) const {
    while (at != end_ && (ByteClass(*at) & kLetter) != 0) ++at;
    return at;
  }

  // The attributes of a start tag and its '>': ( ' ' name '="' value '"' )* '>'. The value of
  // NAME goes into `name_value`. The names Hyper-V writes are compared as a whole.
  bool Attributes(const char*& at, std::string_view& name_value) {
    constexpr std::size_t kMost = 8;
    enum : unsigned { kName = 1, kType = 2, kPropagated = 4, kClassName = 8 };
    // The names other than those four (left unset until used: this runs for every element).
    const char* other_names[kMost];
    std::size_t other_sizes[kMost];
    std::size_t count = 0;
    std::size_t other_count = 0;
    unsigned usual = 0;
    const char* p = at;
    while (p != end_ && *p == ' ') {
      ++p;
      if (count++ == kMost) return false;
      unsigned bit = 0;
      const char* close = nullptr;  // known at once for the values Hyper-V writes most
      if (p != end_ && *p == 'N' && Take(p, "NAME=\"")) {
        bit = kName;
      } else if (p != end_ && *p == 'T' && Take(p, "TYPE=\"")) {
        bit = kType;
        if (Take(p, "string\"")) close = p - 1;
      } else if (p != end_ && *p == 'P' && Take(p, "PROPAGATED=\"")) {
        bit = kPropagated;
        if (Take(p, "true\"")) close = p - 1;
      } else if (p != end_ && *p == 'C' && Take(p, "CLASSNAME=\"")) {
        bit = kClassName;
      } else {
        const char* from = p;
        p = SkipLetters(p);
        const std::string_view name(from, static_cast<std::size_t>(p - from));
        if (name.empty() || !Take(p, "=\"")) return false;
        for (std::size_t k = 0; k < other_count; ++k) {
          if (std::string_view(other_names[k], other_sizes[k]) == name) return false;
        }
        other_names[other_count] = from;
        other_sizes[other_count++] = name.size();
      }
      if ((usual & bit) != 0) return false;
      usual |= bit;
      if (close == nullptr) {
        close = ValueEnd(p);
        if (close == nullptr) return false;
        if (bit == kName) name_value = std::string_view(p, static_cast<std::size_t>(close - p));
      }
      p = close + 1;
    }
    if (!Take(p, ">")) return false;
    at = p;
    return true;
  }

  // The closing '"' of an attribute value, or null.
  const char* ValueEnd(const char* p) {
    for (;; ++p) {
      if (p == end_) return nullptr;
      const char c = *p;
      if ((ByteClass(c) & kEndsValue) == 0) continue;
      if (c == '"') return p;
      if (static_cast<unsigned char>(c) < 0x80) return nullptr;  // '<', '&' or NUL
      beyond_ascii_ = true;
    }
  }

  // Character data up to the next '<', as the document gives it: references translated.
  bool Text(const char*& at, std::string_view& value) {
    const char* p = at;
    bool references = false;
    for (;; ++p) {
      if (p == end_) return false;
      const char c = *p;
      if ((ByteClass(c) & kEndsText) == 0) continue;
      if (c == '<') break;
      if (c == '&') {
        references = true;
      } else if (c == ']') {
        if (end_ - p >= 3 && p[1] == ']' && p[2] == '>') return false;
      } else if (c == '\0') {
        return false;
      } else {
        beyond_ascii_ = true;
      }
    }
    const std::string_view raw(at, static_cast<std::size_t>(p - at));
    at = p;
    if (!raw.empty() && IsWhitespace(raw.front()) && std::all_of(raw.begin(), raw.end(), IsWhitespace)) return false;
    if (!references) {
      value = raw;
      return true;
    }
    // What is translated is never longer than the item: reserved once, the buffer keeps
    // its place, and the views already given stay valid.
    scratch_.reserve(item_.size());
    const char* const buffer = scratch_.data();
    const std::size_t from = scratch_.size();
    if (!UnescapeInto(raw, scratch_).ok() || scratch_.data() != buffer) return false;
    // (No NUL, and UTF-8: a reference gives an XML character, and the item's own bytes are
    // checked at its end.)
    value = std::string_view(scratch_).substr(from);
    return true;
  }

  std::string_view item_;
  const char* end_;
  std::string& scratch_;
  bool beyond_ascii_ = false;
};

}  // namespace

bool ValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time (the usual text).
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

namespace {

// What one pass over an item's bytes tells the checks below.
struct ByteSummary {
  bool nul = false;        // a NUL byte
  bool beyond_ascii = false;
  bool bang = false;       // a '!' (every declaration begins "<!")
  std::size_t opens = 0;   // the '<' bytes
};

// Eight bytes at a time: for each byte of `word` equal to `byte`, its high bit.
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = word ^ (0x0101010101010101ull * byte);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Eight bytes at a time: non-zero when some byte of `word` equals `byte` (its bits are
// exact only up to the first such byte: enough to tell whether there is one).
inline std::uint64_t AnyByteEqual(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (0x0101010101010101ull * byte);
  return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

int PopCount(std::uint64_t v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

ByteSummary Summarize(std::string_view item) {
  ByteSummary out;
  std::uint64_t nul = 0, high = 0, bang = 0;
  std::size_t i = 0;
  for (; i + 8 <= item.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, item.data() + i, sizeof word);
    nul |= AnyByteEqual(word, 0);
    high |= word;
    bang |= AnyByteEqual(word, '!');
    out.opens += static_cast<std::size_t>(PopCount(BytesEqual(word, '<')));
  }
  for (; i < item.size(); ++i) {
    const auto c = static_cast<unsigned char>(item[i]);
    out.nul = out.nul || c == 0;
    out.beyond_ascii = out.beyond_ascii || c >= 0x80;
    out.bang = out.bang || c == '!';
    out.opens += c == '<';
  }
  out.nul = out.nul || nul != 0;
  out.beyond_ascii = out.beyond_ascii || (high & 0x8080808080808080ull) != 0;
  out.bang = out.bang || bang != 0;
  return out;
}

// The bounds and checks every item passes before it is parsed.
Error CheckBeforeParsing(std::string_view item) {
  if (item.size() > kMaxItemSize) {
    return Errorf("exchange item of %d bytes is larger than the limit of %d bytes", item.size(), kMaxItemSize);
  }
  const ByteSummary bytes = Summarize(item);
  if (bytes.nul) return Error("exchange item contains a NUL byte");
  if (bytes.beyond_ascii && !ValidUTF8(item)) return Error("exchange item is not valid UTF-8");
  if (bytes.bang && HasDeclaration(item)) {
    return Error("exchange item holds a document type or entity declaration, which is not allowed");
  }
  // Every level of nesting opens at a '<' of its own (NestingBound).
  if (bytes.opens > static_cast<std::size_t>(kMaxNesting) &&
      NestingBound(item, kMaxNesting) > static_cast<std::size_t>(kMaxNesting)) {
    return Errorf("exchange item nests elements deeper than %d levels", kMaxNesting);
  }
  return Error();
}

Result<instance> ReadThroughDocument(std::string_view item);

}  // namespace

Result<instance> ParseItem(std::string_view item) {
  std::string scratch;
  std::vector<PropertyView> views;
  if (!usualForm(item, scratch).Read(views)) return ParseItemThroughDocument(item);
  instance result;
  result.Property.reserve(views.size());
  for (const PropertyView& view : views) result.Property.push_back(property{std::string(view.name), std::string(view.value)});
  return result;
}

Result<instance> ParseItemThroughDocument(std::string_view item) {
  HV_RETURN_IF_ERROR(CheckBeforeParsing(item));
  return ReadThroughDocument(item);
}

Result<std::span<const PropertyView>> ItemReader::Read(std::string_view item) {
  views_.clear();
  if (usualForm(item, scratch_).Read(views_)) return std::span<const PropertyView>(views_);
  views_.clear();
  Result<instance> read = ParseItemThroughDocument(item);
  if (!read.ok()) return read.error();
  read_ = std::move(read).value();
  for (const property& p : read_.Property) views_.push_back(PropertyView{p.Name, p.Value});
  return std::span<const PropertyView>(views_);
}

namespace {

Result<instance> ReadThroughDocument(std::string_view item) {
  // The parser writes into its input: parse a copy, with spare terminators.
  std::vector<char> buffer(item.size() + 8, '\0');
  std::copy(item.begin(), item.end(), buffer.begin());
  rapidxml::xml_document<char>* document = ThreadDocument();
  try {
    // References are checked and translated here (Unescape), not by the parser, which
    // would let undefined ones and a bare '&' through.
    document->parse<rapidxml::parse_validate_closing_tags | rapidxml::parse_no_entity_translation>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    const char* where = e.where<char>();
    std::size_t offset = where != nullptr && where >= buffer.data() && where <= buffer.data() + item.size()
                             ? static_cast<std::size_t>(where - buffer.data())
                             : item.size();
    return Errorf("XML syntax error at offset %d: %s", offset, e.what());
  } catch (const std::bad_alloc&) {
    return Error("XML syntax error: out of memory");
  } catch (const std::exception& e) {
    return Errorf("XML syntax error: %s", e.what());
  }

  const rapidxml::xml_node<char>* root = nullptr;
  for (const rapidxml::xml_node<char>* node = document->first_node(); node != nullptr; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    if (root != nullptr) return Error("XML syntax error: more than one root element");
    root = node;
  }
  if (root == nullptr) return Error("XML syntax error: no root element");
  HV_RETURN_IF_ERROR(CheckWellFormed(root));

  instance result;
  for (const rapidxml::xml_node<char>* node = root->first_node("PROPERTY"); node != nullptr;
       node = node->next_sibling("PROPERTY")) {
    if (node->type() != rapidxml::node_element) continue;
    property prop;
    if (const rapidxml::xml_attribute<char>* name = node->first_attribute("NAME"); name != nullptr) {
      prop.Name = Unescape(std::string_view(name->value(), name->value_size())).value();
    }
    if (const rapidxml::xml_node<char>* value = node->first_node("VALUE"); value != nullptr) {
      prop.Value = ElementText(value);
    }
    if (!CleanText(prop.Name) || !CleanText(prop.Value)) {
      return Error("exchange item refers to a character that is not allowed");
    }
    result.Property.push_back(std::move(prop));
  }
  return result;
}

}  // namespace

void FormatValue(FormatSink& sink, const property& value) {
  sink.BeginStruct();
  sink.Field("Name", value.Name);
  sink.Field("Value", value.Value);
  sink.EndStruct();
}

void FormatValue(FormatSink& sink, const instance& value) {
  sink.BeginStruct();
  sink.Field("Property", value.Property);
  sink.EndStruct();
}

}  // namespace hv::common::kvp
