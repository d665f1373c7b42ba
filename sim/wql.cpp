/*
 * Evaluates WQL SELECT queries over the classes a simulated host holds in memory. The text passes
 * from Lex to Parser, which builds a Query tree; Bind turns property names into schema positions,
 * Narrow may pick candidate rows through the class's row index, and Eval decides on each
 * candidate. RunWql drives these steps, and Bind has to come before Narrow and Eval because both
 * read the positions it stores. SimQueryClient wraps RunWql with simulated latency, a deadline and
 * hangs, whose release counter is shared by the whole process.
 */
#include "sim/wql.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iterator>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "lib/util/format.h"
#include "sim/text.h"

namespace hv::sim {
namespace {

using wmi::Value;

// ---------------------------------------------------------------------------------------------
// Lexer

enum class Tok { kIdent, kString, kNumber, kSymbol, kEnd };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifier, unescaped string, number text or symbol
  // Byte offset in the query, from 0: a string's is its opening quote, the end token's is the
  // query length. Syntax errors report it.
  std::size_t pos = 0;
};

// The cast is needed because std::isalpha is undefined for negative arguments, which bytes above
// 0x7F become where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error SyntaxError(std::size_t pos, std::string_view what) {
  return wmi::MakeWmiError(wmi::FailureKind::kInvalidQuery,
                           Sprintf("Invalid query: syntax error at offset %d: %s", pos, what), kWbemInvalidQuery);
}

// Splits the query into tokens, the last of them a kEnd token that Parser relies on to stop.
// Keywords come out as plain kIdent; the parser tells them apart by their place and text.
Result<std::vector<Token>> Lex(std::string_view q) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (true) {
    while (i < q.size() && std::isspace(static_cast<unsigned char>(q[i]))) ++i;
    if (i >= q.size()) break;
    const std::size_t start = i;
    const char c = q[i];
    if (IsIdentStart(c)) {
      while (i < q.size() && IsIdentChar(q[i])) ++i;
      out.push_back({Tok::kIdent, std::string(q.substr(start, i - start)), start});
    } else if (c == '\'' || c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < q.size()) {
        // A backslash makes the next character literal, so 'it\'s' yields it's. It is removed
        // here, before CompileLike sees the text, so \% still reaches a LIKE pattern as a
        // wildcard. A backslash that ends the query leaves the string unterminated.
        if (q[i] == '\\') {
          if (i + 1 >= q.size()) break;
          text.push_back(q[i + 1]);
          i += 2;
        } else if (q[i] == c) {
          ++i;
          closed = true;
          break;
        } else {
          text.push_back(q[i++]);
        }
      }
      if (!closed) return SyntaxError(start, "unterminated string");
      out.push_back({Tok::kString, std::move(text), start});
    } else if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && i + 1 < q.size() && (IsDigit(q[i + 1]) || (q[i + 1] == '.' && i + 2 < q.size() && IsDigit(q[i + 2]))))) {
      // WQL has no arithmetic here, so a sign directly before a number belongs to its token.
      if (c == '-' || c == '+') ++i;
      while (i < q.size() && IsDigit(q[i])) ++i;
      if (i < q.size() && q[i] == '.') {
        ++i;
        while (i < q.size() && IsDigit(q[i])) ++i;
      }
      if (i < q.size() && (q[i] == 'e' || q[i] == 'E')) {
        // Looks ahead with j and takes the exponent only when a digit follows. For 1e, i stays on
        // the e and the check below refuses the token.
        std::size_t j = i + 1;
        if (j < q.size() && (q[j] == '-' || q[j] == '+')) ++j;
        if (j < q.size() && IsDigit(q[j])) {
          i = j;
          while (i < q.size() && IsDigit(q[i])) ++i;
        }
      }
      // Refuses 12abc as a whole; otherwise it would split into a number and an identifier and
      // fail later with a less fitting message.
      if (i < q.size() && IsIdentChar(q[i])) return SyntaxError(start, "malformed number");
      out.push_back({Tok::kNumber, std::string(q.substr(start, i - start)), start});
    } else {
      std::string sym(1, c);
      // The two-character operators are tried first, so that <= does not become < followed by =.
      if (i + 1 < q.size()) {
        const std::string two(q.substr(i, 2));
        if (two == "<>" || two == "!=" || two == "<=" || two == ">=") sym = two;
      }
      if (sym != "<>" && sym != "!=" && sym != "<=" && sym != ">=" && sym != "=" && sym != "<" && sym != ">" &&
          sym != "(" && sym != ")" && sym != "," && sym != "*") {
        return SyntaxError(start, Sprintf("unexpected character '%s'", sym));
      }
      i += sym.size();
      out.push_back({Tok::kSymbol, std::move(sym), start});
    }
  }
  out.push_back({Tok::kEnd, "", q.size()});
  return out;
}

// ---------------------------------------------------------------------------------------------
// Numbers

// A number as WQL compares it: exact for integers, double otherwise.
struct Number {
  // Names the member that holds the value. The others may keep leftovers of an earlier attempt:
  // parsing 1.5 leaves i at 1 with kind kDouble.
  enum class Kind { kInt, kUInt, kDouble } kind = Kind::kInt;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  // Integers beyond 2^53 can be rounded here, which is why CompareNumbers comes this way just when
  // one side is a double already.
  double AsDouble() const { return kind == Kind::kInt ? static_cast<double>(i) : kind == Kind::kUInt ? static_cast<double>(u) : d; }
};

// Tries signed 64-bit, then unsigned 64-bit, then double, and takes the first form that uses up
// the whole text. So 9223372036854775807 is kInt, 9223372036854775808 is kUInt and
// 18446744073709551616 is kDouble. Serves query literals as well as string properties compared
// with numbers; text such as 5x gives nullopt.
std::optional<Number> ParseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // std::from_chars does not accept a leading plus, so it is dropped first.
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  if (body.empty()) return std::nullopt;
  Number n;
  const char* end = body.data() + body.size();
  // The test of p against end matters: for 1.5 from_chars succeeds but stops at the point, and
  // without the test the value would become 1.
  if (auto [p, ec] = std::from_chars(body.data(), end, n.i); ec == std::errc() && p == end) {
    n.kind = Number::Kind::kInt;
    return n;
  }
  // A negative number too small for the signed form skips the unsigned attempt and ends up as a
  // double.
  if (body[0] != '-') {
    if (auto [p, ec] = std::from_chars(body.data(), end, n.u); ec == std::errc() && p == end) {
      n.kind = Number::Kind::kUInt;
      return n;
    }
  }
  // Decimal or exponent form: digits, at most one point, optional exponent.
  std::size_t k = body[0] == '-' ? 1 : 0;
  // At least one digit is required around the point, so 5. and .5 pass while a lone point does
  // not. Checking the shape by hand also keeps out forms std::stod would take, such as inf, nan
  // and hexadecimal.
  bool digits = false;
  while (k < body.size() && IsDigit(body[k])) { ++k; digits = true; }
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && IsDigit(body[k])) { ++k; digits = true; }
  }
  if (!digits) return std::nullopt;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    if (k < body.size() && (body[k] == '-' || body[k] == '+')) ++k;
    bool exp_digits = false;
    while (k < body.size() && IsDigit(body[k])) { ++k; exp_digits = true; }
    if (!exp_digits) return std::nullopt;
  }
  if (k != body.size()) return std::nullopt;
  try {
    n.d = std::stod(std::string(body));
  } catch (...) {
    return std::nullopt;  // out of range
  }
  n.kind = Number::Kind::kDouble;
  return n;
}

// -1, 0, 1.
int CompareNumbers(const Number& a, const Number& b) {
  using K = Number::Kind;
  // Integers are compared without going through double, so 9007199254740993 and 9007199254740992
  // stay different.
  if (a.kind != K::kDouble && b.kind != K::kDouble) {
    if (a.kind == K::kInt && b.kind == K::kInt) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.kind == K::kUInt && b.kind == K::kUInt) return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    if (a.kind == K::kInt) {  // b is UInt
      // A negative number is below every unsigned one. Converting it first would turn -1 into
      // 18446744073709551615 and reverse the answer.
      if (a.i < 0) return -1;
      const auto au = static_cast<std::uint64_t>(a.i);
      return au < b.u ? -1 : au > b.u ? 1 : 0;
    }
    // Here a is unsigned and b signed; swapping them reaches the branch above, so the recursion
    // goes one level deep.
    return -CompareNumbers(b, a);
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Converts a value for a numeric comparison: booleans count as 1 or 0 and strings are parsed. A
// string property holding 10 thus equals the number 10, while abc gives nullopt, which Eval turns
// into an unknown result.
std::optional<Number> NumberOf(const Value& v) {
  Number n;
  switch (v.kind) {
    case Value::Kind::kInt: n.kind = Number::Kind::kInt; n.i = v.integer; return n;
    case Value::Kind::kUInt: n.kind = Number::Kind::kUInt; n.u = v.unsigned_integer; return n;
    case Value::Kind::kDouble: n.kind = Number::Kind::kDouble; n.d = v.real; return n;
    case Value::Kind::kBool: n.kind = Number::Kind::kInt; n.i = v.boolean ? 1 : 0; return n;
    case Value::Kind::kString: return ParseNumber(v.text);
    default: return std::nullopt;
  }
}

// Narrower than NumberOf: strings and booleans can be converted to numbers, but their presence
// alone does not make a comparison numeric.
bool IsNumeric(const Value& v) {
  return v.kind == Value::Kind::kInt || v.kind == Value::Kind::kUInt || v.kind == Value::Kind::kDouble;
}

// Orders texts byte by byte after folding ASCII case, a prefix before the longer text. The bytes
// are compared as unsigned, so those above 0x7F sort after ASCII whether or not char is signed.
int CompareFolded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Reads a value as a truth value: true and false in any letter case, otherwise a number that is
// not zero. The string 2 is true, 0.0 is false, and yes gives nullopt.
std::optional<bool> BoolOf(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kBool: return v.boolean;
    case Value::Kind::kString:
      if (EqualFoldAscii(v.text, "true")) return true;
      if (EqualFoldAscii(v.text, "false")) return false;
      if (auto n = ParseNumber(v.text)) return n->AsDouble() != 0;
      return std::nullopt;
    default:
      if (auto n = NumberOf(v)) return n->AsDouble() != 0;
      return std::nullopt;
  }
}

// The order of two values, or nullopt when they cannot be compared (null, arrays, kinds
// that do not meet).
std::optional<int> CompareValues(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.kind == K::kNull || b.kind == K::kNull || a.kind == K::kStringArray || b.kind == K::kStringArray) {
    return std::nullopt;
  }
  // Tested before strings and numbers, so a boolean on either side makes the whole comparison one
  // of truth values: TRUE equals 5 and also the string 1. False orders before true, as 0 - 1 gives
  // -1.
  if (a.kind == K::kBool || b.kind == K::kBool) {
    auto x = BoolOf(a), y = BoolOf(b);
    if (!x || !y) return std::nullopt;
    return static_cast<int>(*x) - static_cast<int>(*y);
  }
  // Two strings compare as text even when both hold digits, so '10' is less than '9'.
  if (a.kind == K::kString && b.kind == K::kString) return CompareFolded(a.text, b.text);
  if (IsNumeric(a) || IsNumeric(b)) {
    auto x = NumberOf(a), y = NumberOf(b);
    if (!x || !y) return std::nullopt;
    return CompareNumbers(*x, *y);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// LIKE

struct LikeElement {
  enum class Kind { kChar, kOne, kAny, kSet } kind = Kind::kChar;
  // Must be stored folded, as CompileLike does, because Matches folds just the character of the
  // text.
  char c = 0;
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;  // folded bounds
  bool Matches(char t) const {
    const char f = FoldAscii(t);
    switch (kind) {
      case Kind::kChar: return f == c;
      case Kind::kOne: return true;
      case Kind::kAny: return true;
      case Kind::kSet: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          if (static_cast<unsigned char>(f) >= static_cast<unsigned char>(lo) &&
              static_cast<unsigned char>(f) <= static_cast<unsigned char>(hi)) {
            in = true;
            break;
          }
        }
        // For [^0-9] negate is set, so a character inside the range fails and one outside it
        // matches.
        return in != negate;
      }
    }
    return false;
  }
};

// Turns a LIKE pattern into elements: 'VM[0-9]%' becomes two kChar, a kSet with the range 0 to 9
// and a kAny. There is no invalid pattern; what does not form a set is taken literally.
std::vector<LikeElement> CompileLike(std::string_view p) {
  std::vector<LikeElement> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    LikeElement e;
    if (p[i] == '%') {
      // Adjacent % signs mean the same as one, so they are merged and MatchLike has fewer elements
      // to step over.
      if (!out.empty() && out.back().kind == LikeElement::Kind::kAny) continue;
      e.kind = LikeElement::Kind::kAny;
    } else if (p[i] == '_') {
      e.kind = LikeElement::Kind::kOne;
    } else if (p[i] == '[') {
      std::size_t j = i + 1;
      bool negate = false;
      if (j < p.size() && p[j] == '^') {
        negate = true;
        ++j;
      }
      const std::size_t first = j;
      std::size_t close = std::string_view::npos;
      for (std::size_t k = first; k < p.size(); ++k) {
        if (p[k] == ']' && k > first) {  // a ] right after [ or [^ is a member
          close = k;
          break;
        }
      }
      // In this case i stays on the [, so whatever follows it, a ^ included, is compiled as
      // ordinary elements: 'a[b' matches the text a[b.
      if (close == std::string_view::npos) {
        e.kind = LikeElement::Kind::kChar;  // an unclosed [ stands for itself
        e.c = '[';
      } else {
        e.kind = LikeElement::Kind::kSet;
        e.negate = negate;
        for (std::size_t k = first; k < close; ++k) {
          char lo = FoldAscii(p[k]);
          char hi = lo;
          // A hyphen forms a range only with a character on both sides inside the brackets; [a-]
          // holds the letter a and the hyphen itself.
          if (k + 2 < close && p[k + 1] == '-') {
            hi = FoldAscii(p[k + 2]);
            k += 2;
          }
          // Reversed bounds are put in order, so [9-0] means the same as [0-9] where it would
          // otherwise match nothing.
          if (static_cast<unsigned char>(lo) > static_cast<unsigned char>(hi)) std::swap(lo, hi);
          e.ranges.emplace_back(lo, hi);
        }
        // Leaves i on the closing bracket; the loop's own increment steps past it.
        i = close;
      }
    } else {
      e.kind = LikeElement::Kind::kChar;
      e.c = FoldAscii(p[i]);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The pattern has to cover the whole text. With '%b' and abcb, the first b matches, but text
// remains when the pattern ends, so the % is widened until the final b closes both.
bool MatchLike(std::string_view text, const std::vector<LikeElement>& pattern) {
  // Single-character elements with backtracking to the last %: O(text * pattern) at worst.
  std::size_t t = 0, p = 0;
  // star is the position of the latest % and star_t the text position from which the pattern after
  // it is being tried. Earlier % signs need no retry, since the latest one can absorb whatever
  // they could have.
  std::size_t star = std::string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].kind == LikeElement::Kind::kAny) {
      star = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p].Matches(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // Lets the latest % take one more character and tries the elements after it again from
      // there.
      p = star + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == LikeElement::Kind::kAny) ++p;
  // The text is used up and trailing % signs have been skipped as matching nothing, so any element
  // left over means no match. An empty pattern therefore matches just the empty text.
  return p == pattern.size();
}

// ---------------------------------------------------------------------------------------------
// Parser

struct Operand {
  // Tells the two forms apart: a property read from the row through index, or the fixed literal.
  // Before Bind, index is 0, which is itself a schema position, so evaluating an unbound tree
  // would quietly read the wrong property.
  bool is_property = false;
  std::string name;        // property name as written
  std::size_t index = 0;   // bound schema position
  std::size_t pos = 0;
  Value literal;
};

struct Expr {
  enum class Kind { kAnd, kOr, kNot, kCompare, kLike, kIsNull } kind = Kind::kCompare;
  std::unique_ptr<Expr> left, right;  // kAnd, kOr; kNot uses left
  std::string op;                     // kCompare
  Operand a, b;                       // kCompare: a op b; kLike / kIsNull: a
  std::vector<LikeElement> pattern;   // kLike
  bool negate = false;                // kIsNull: IS NOT NULL
};

struct Query {
  // When set, select stays empty and RunWql marks the whole schema as selected instead.
  bool star = false;
  std::vector<Operand> select;  // properties
  std::string class_name;
  std::size_t class_pos = 0;
  std::unique_ptr<Expr> where;
};

bool IsKeyword(const Token& t, std::string_view word) { return t.kind == Tok::kIdent && EqualFoldAscii(t.text, word); }

// Reserved words cannot name a property or class, so SELECT FROM x is reported as a missing
// property name. Words without a rule in Parser, such as GROUP and WITHIN, are refused as names
// too.
bool IsReserved(const Token& t) {
  static constexpr std::string_view kWords[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "LIKE", "IS",
                                                "NULL", "TRUE", "FALSE", "ISA", "ASSOCIATORS", "REFERENCES",
                                                "GROUP", "HAVING", "WITHIN", "BY", "OF"};
  for (auto w : kWords) {
    if (IsKeyword(t, w)) return true;
  }
  return false;
}

// Recursive descent with one token of lookahead. Each level calls the tighter one, from ParseOr
// through ParseAnd and ParseNot to ParseComparison, so a = 1 OR b = 2 AND c = 3 groups the last
// two comparisons first. The token list must end with kEnd, as Lex guarantees; an instance parses
// one query, since its position is not reset.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Checks form only and keeps names as written; RunWql looks up the class afterwards and Bind the
  // properties. Without a WHERE clause, where stays null and each row passes.
  Result<Query> Parse() {
    Query q;
    if (!IsKeyword(Peek(), "SELECT")) return SyntaxError(Peek().pos, "expected SELECT");
    Next();
    if (Peek().kind == Tok::kSymbol && Peek().text == "*") {
      Next();
      q.star = true;
    } else {
      while (true) {
        const Token& t = Peek();
        if (t.kind != Tok::kIdent || IsReserved(t)) return SyntaxError(t.pos, "expected a property name or *");
        Operand o;
        o.is_property = true;
        o.name = t.text;
        o.pos = t.pos;
        q.select.push_back(std::move(o));
        Next();
        if (Peek().kind == Tok::kSymbol && Peek().text == ",") {
          Next();
          continue;
        }
        break;
      }
    }
    if (!IsKeyword(Peek(), "FROM")) return SyntaxError(Peek().pos, "expected FROM");
    Next();
    if (Peek().kind != Tok::kIdent || IsReserved(Peek())) return SyntaxError(Peek().pos, "expected a class name");
    q.class_name = Peek().text;
    q.class_pos = Peek().pos;
    Next();
    if (IsKeyword(Peek(), "WHERE")) {
      Next();
      auto e = ParseOr(0);
      HV_RETURN_IF_ERROR(e);
      q.where = std::move(e).value();
    }
    // Whatever follows a complete query is an error, for instance a stray closing parenthesis or a
    // second clause.
    if (Peek().kind != Tok::kEnd) return SyntaxError(Peek().pos, Sprintf("unexpected '%s'", Peek().text));
    return q;
  }

 private:
  // Limits how deep NOT and parentheses may nest, and with it the parser's recursion on the stack:
  // 200 nested parentheses are accepted and 201 refused. Operands chained with AND or OR are read
  // in a loop and do not count.
  static constexpr int kMaxDepth = 200;

  const Token& Peek() const { return t_[i_]; }
  // Stops at the last token, so Peek stays valid and keeps returning kEnd however often this is
  // called.
  void Next() {
    if (i_ + 1 < t_.size()) ++i_;
  }

  // Builds a left-leaning tree: a OR b OR c becomes (a OR b) OR c. The depth is passed on
  // unchanged because a chain does not nest.
  Result<std::unique_ptr<Expr>> ParseOr(int depth) {
    auto left = ParseAnd(depth);
    HV_RETURN_IF_ERROR(left);
    while (IsKeyword(Peek(), "OR")) {
      Next();
      auto right = ParseAnd(depth);
      HV_RETURN_IF_ERROR(right);
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kOr;
      e->left = std::move(left).value();
      e->right = std::move(right).value();
      left = std::move(e);
    }
    return left;
  }

  Result<std::unique_ptr<Expr>> ParseAnd(int depth) {
    auto left = ParseNot(depth);
    HV_RETURN_IF_ERROR(left);
    while (IsKeyword(Peek(), "AND")) {
      Next();
      auto right = ParseNot(depth);
      HV_RETURN_IF_ERROR(right);
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kAnd;
      e->left = std::move(left).value();
      e->right = std::move(right).value();
      left = std::move(e);
    }
    return left;
  }

  // NOT binds tighter than AND, so NOT a = 1 AND b = 2 negates the first comparison alone.
  // Parentheses start over at ParseOr one level deeper and leave no node of their own in the tree.
  Result<std::unique_ptr<Expr>> ParseNot(int depth) {
    if (depth > kMaxDepth) return SyntaxError(Peek().pos, "condition nested too deeply");
    if (IsKeyword(Peek(), "NOT")) {
      Next();
      auto inner = ParseNot(depth + 1);
      HV_RETURN_IF_ERROR(inner);
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kNot;
      e->left = std::move(inner).value();
      return e;
    }
    if (Peek().kind == Tok::kSymbol && Peek().text == "(") {
      Next();
      auto inner = ParseOr(depth + 1);
      HV_RETURN_IF_ERROR(inner);
      if (!(Peek().kind == Tok::kSymbol && Peek().text == ")")) return SyntaxError(Peek().pos, "expected )");
      Next();
      return inner;
    }
    return ParseComparison();
  }

  Result<Operand> ParseOperand() {
    const Token& t = Peek();
    Operand o;
    o.pos = t.pos;
    if (t.kind == Tok::kString) {
      o.literal = Value::String(t.text);
    } else if (t.kind == Tok::kNumber) {
      auto n = ParseNumber(t.text);
      // Lex has checked the shape, but a literal such as 1e999 still fails here because it does
      // not fit a double.
      if (!n) return SyntaxError(t.pos, "malformed number");
      o.literal = n->kind == Number::Kind::kInt    ? Value::Int(n->i)
                  : n->kind == Number::Kind::kUInt ? Value::UInt(n->u)
                                                   : Value::Double(n->d);
    } else if (IsKeyword(t, "TRUE") || IsKeyword(t, "FALSE")) {
      o.literal = Value::Bool(IsKeyword(t, "TRUE"));
    } else if (IsKeyword(t, "NULL")) {
      // A comparison with NULL has no answer in CompareValues, so x = NULL selects no rows and
      // neither does NOT x = NULL; IS NULL is the test that does.
      o.literal = Value::Null();
    } else if (t.kind == Tok::kIdent && !IsReserved(t)) {
      o.is_property = true;
      o.name = t.text;
    } else {
      return SyntaxError(t.pos, t.kind == Tok::kEnd ? "unexpected end of query" : "expected a property or a value");
    }
    Next();
    return o;
  }

  Result<std::unique_ptr<Expr>> ParseComparison() {
    auto a = ParseOperand();
    HV_RETURN_IF_ERROR(a);
    auto e = std::make_unique<Expr>();
    e->a = std::move(a).value();
    const Token& op = Peek();
    if (IsKeyword(op, "IS")) {
      Next();
      e->kind = Expr::Kind::kIsNull;
      if (IsKeyword(Peek(), "NOT")) {
        e->negate = true;
        Next();
      }
      if (!IsKeyword(Peek(), "NULL")) return SyntaxError(Peek().pos, "expected NULL");
      Next();
      if (!e->a.is_property) return SyntaxError(e->a.pos, "IS NULL needs a property");
      return e;
    }
    if (IsKeyword(op, "LIKE")) {
      Next();
      if (Peek().kind != Tok::kString) return SyntaxError(Peek().pos, "LIKE needs a string pattern");
      e->kind = Expr::Kind::kLike;
      // Compiled once during parsing and reused for each row. This is why the right side has to be
      // a string literal and cannot be a property.
      e->pattern = CompileLike(Peek().text);
      Next();
      if (!e->a.is_property) return SyntaxError(e->a.pos, "LIKE needs a property on its left");
      return e;
    }
    if (op.kind != Tok::kSymbol || op.text == "(" || op.text == ")" || op.text == "," || op.text == "*") {
      return SyntaxError(op.pos, "expected a comparison operator");
    }
    e->kind = Expr::Kind::kCompare;
    // Both spellings of inequality are stored as <>, the one Eval knows. It must happen before
    // Next only in reading order; the token that op refers to stays in place.
    e->op = op.text == "!=" ? "<>" : op.text;
    Next();
    auto b = ParseOperand();
    HV_RETURN_IF_ERROR(b);
    e->b = std::move(b).value();
    // The property may stand on either side or on both, so 5 < x and a = b are accepted, while 1 =
    // 1 is refused.
    if (!e->a.is_property && !e->b.is_property) return SyntaxError(e->a.pos, "a comparison needs a property");
    return e;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

Result<Query> ParseQuery(std::string_view wql) {
  auto tokens = Lex(wql);
  HV_RETURN_IF_ERROR(tokens);
  return Parser(std::move(tokens).value()).Parse();
}

// ---------------------------------------------------------------------------------------------
// Binding and evaluation

Error UnknownProperty(const WmiClass& cls, const std::string& name) {
  return wmi::MakeWmiError(wmi::FailureKind::kInvalidQuery,
                           Sprintf("Invalid query: %s is not a property of class %s", name, cls.name),
                           kWbemInvalidQuery);
}

// An empty Error means success. Literals have nothing to look up and pass unchanged.
Error Bind(Operand& o, const WmiClass& cls) {
  if (!o.is_property) return {};
  auto pos = cls.PropertyIndex(o.name);
  if (!pos) return UnknownProperty(cls, o.name);
  o.index = *pos;
  return {};
}

// Walks the condition from left to right, writing positions into the tree, and stops at the first
// name the class lacks.
Error Bind(Expr& e, const WmiClass& cls) {
  switch (e.kind) {
    case Expr::Kind::kAnd:
    case Expr::Kind::kOr:
      HV_RETURN_IF_ERROR(Bind(*e.left, cls));
      return Bind(*e.right, cls);
    case Expr::Kind::kNot:
      return Bind(*e.left, cls);
    case Expr::Kind::kCompare:
      HV_RETURN_IF_ERROR(Bind(e.a, cls));
      return Bind(e.b, cls);
    case Expr::Kind::kLike:
    case Expr::Kind::kIsNull:
      return Bind(e.a, cls);
  }
  return {};
}

// Three-valued logic: kUnknown is the result of a comparison without an answer, such as one with
// null. RunWql keeps a row just for kTrue, so a null Name is selected neither by Name = 'a' nor by
// NOT Name = 'a'.
enum class Truth { kFalse, kTrue, kUnknown };

Truth Of(bool b) { return b ? Truth::kTrue : Truth::kFalse; }

// Returns a reference into the row or the tree, so testing a row copies no value. The row must
// have the schema order of the class the tree was bound to.
const Value& ValueOf(const Operand& o, const std::vector<Value>& row) { return o.is_property ? row[o.index] : o.literal; }

Truth Eval(const Expr& e, const std::vector<Value>& row) {
  switch (e.kind) {
    case Expr::Kind::kAnd: {
      const Truth l = Eval(*e.left, row);
      // False decides an AND whatever the other side is, even unknown, so the right side need not
      // be evaluated.
      if (l == Truth::kFalse) return Truth::kFalse;
      const Truth r = Eval(*e.right, row);
      if (r == Truth::kFalse) return Truth::kFalse;
      return l == Truth::kTrue && r == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
    }
    case Expr::Kind::kOr: {
      const Truth l = Eval(*e.left, row);
      if (l == Truth::kTrue) return Truth::kTrue;
      const Truth r = Eval(*e.right, row);
      if (r == Truth::kTrue) return Truth::kTrue;
      // Reached with neither side true: unknown on either side leaves the result unknown, as that
      // side might have been true.
      return l == Truth::kFalse && r == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
    }
    case Expr::Kind::kNot: {
      const Truth v = Eval(*e.left, row);
      // Unknown stays unknown when negated; turning it into true would select rows whose value
      // could not be compared.
      return v == Truth::kUnknown ? v : Of(v == Truth::kFalse);
    }
    case Expr::Kind::kIsNull:
      // Gives a definite answer for null as well. With IS NOT NULL, negate is set and the
      // inequality inverts the test.
      return Of((ValueOf(e.a, row).kind == Value::Kind::kNull) != e.negate);
    case Expr::Kind::kLike: {
      const Value& v = ValueOf(e.a, row);
      // Numbers are not turned into text for LIKE. A null or a number gives unknown, so negating
      // the LIKE does not select that row either.
      if (v.kind != Value::Kind::kString) return Truth::kUnknown;
      return Of(MatchLike(v.text, e.pattern));
    }
    case Expr::Kind::kCompare: {
      auto c = CompareValues(ValueOf(e.a, row), ValueOf(e.b, row));
      if (!c) return Truth::kUnknown;
      const int r = *c;
      if (e.op == "=") return Of(r == 0);
      if (e.op == "<>") return Of(r != 0);
      if (e.op == "<") return Of(r < 0);
      if (e.op == ">") return Of(r > 0);
      if (e.op == "<=") return Of(r <= 0);
      if (e.op == ">=") return Of(r >= 0);
      return Truth::kUnknown;
    }
  }
  return Truth::kUnknown;
}

// ---------------------------------------------------------------------------------------------
// Narrowing the rows through the class's row index

using RowList = std::vector<std::uint32_t>;

// Both lists must be ascending, as std::set_union requires. A row in both appears once in the
// result; otherwise it would be visited and returned twice.
RowList Union(RowList a, const RowList& b) {
  RowList out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The longest run of plain characters of a LIKE pattern (folded), framed by the separator
// where it touches the start or the end of the pattern; empty when the pattern has none.
std::string LiteralRun(const std::vector<LikeElement>& pattern) {
  // Examples: 'abc%' gives the separator and abc, '%abc_d' gives abc alone, and 'abc' gives abc
  // between two separators. Of runs equally long, the first is kept.
  std::size_t best_at = 0, best_len = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i].kind != LikeElement::Kind::kChar) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < pattern.size() && pattern[j].kind == LikeElement::Kind::kChar) ++j;
    if (j - i > best_len) {
      best_at = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string run;
  if (best_len == 0) return run;
  if (best_at == 0) run.push_back(RowIndex::kSeparator);
  for (std::size_t k = best_at; k < best_at + best_len; ++k) run.push_back(pattern[k].c);
  if (best_at + best_len == pattern.size()) run.push_back(RowIndex::kSeparator);
  return run;
}

// A superset of the rows a condition can select: an upper bound of its size, known at once,
// and the rows (ascending), listed on demand.
struct Narrowing {
  std::size_t bound = 0;
  std::function<RowList()> rows;
};

// How the row index narrows a condition, or nullopt when it cannot: an equality of a
// property with a string, a LIKE with a run of plain characters, and AND / OR of such. An
// AND lists only its narrower side, so a broad conjunct (Caption = 'Virtual Machine') costs
// nothing beside a narrow one (Name = '<id>').
std::optional<Narrowing> Narrow(const Expr& e, const WmiClass& cls) {
  // The result may hold too many rows but must not miss one, since RunWql evaluates the full
  // condition on each candidate and looks at no others. Conditions without a case here, such as
  // NOT and IS NULL, lead to a scan of all instances.
  switch (e.kind) {
    case Expr::Kind::kAnd: {
      auto left = Narrow(*e.left, cls);
      auto right = Narrow(*e.right, cls);
      // A row that satisfies an AND satisfies both sides, so the candidates of one side suffice
      // when the other cannot be narrowed.
      if (!left) return right;
      if (!right) return left;
      return left->bound <= right->bound ? left : right;
    }
    case Expr::Kind::kOr: {
      auto left = Narrow(*e.left, cls);
      // Unlike AND, an OR needs both sides: rows matching only the side that cannot be narrowed
      // would be lost.
      if (!left) return std::nullopt;
      auto right = Narrow(*e.right, cls);
      if (!right) return std::nullopt;
      // The bound is a plain sum: sides of 3 and 5 rows give 8, though the union is smaller when
      // they overlap. The lists themselves are built only if this narrowing is the one chosen.
      return Narrowing{left->bound + right->bound,
                       [l = std::move(left->rows), r = std::move(right->rows)] { return Union(l(), r()); }};
    }
    case Expr::Kind::kCompare: {
      // Exactly one side must be a property, because comparing two properties leaves no fixed text
      // to look up.
      if (e.op != "=" || e.a.is_property == e.b.is_property) return std::nullopt;
      const Operand& property = e.a.is_property ? e.a : e.b;
      const Operand& literal = e.a.is_property ? e.b : e.a;
      // A numeric literal cannot be looked up as text: the number 10 equals the strings 10, +10
      // and 10.0 alike, and one key would find just one of them.
      if (literal.literal.kind != Value::Kind::kString) return std::nullopt;
      // Separators at both ends ask for the whole value and not a part of it. The text is folded
      // to agree with CompareFolded, which ignores ASCII case.
      std::string key(1, RowIndex::kSeparator);
      for (char c : literal.literal.text) key.push_back(FoldAscii(c));
      key.push_back(RowIndex::kSeparator);
      auto matches = cls.row_index_->Find(cls, property.index, key);
      if (!matches) return std::nullopt;
      // A number or a truth value may equal a text that reads as one.
      const RowList& others = cls.row_index_->NonStrings(cls, property.index);
      // With the literal '1', for example, the number 1 and the value TRUE compare equal too, so
      // the rows without a string are added as candidates.
      return Narrowing{matches->Size() + others.size(),
                       [m = *matches, &others] { return Union(m.Rows(), others); }};
    }
    case Expr::Kind::kLike: {
      // No rows without strings are added here, because Eval never answers kTrue for a LIKE on
      // anything but a string.
      auto matches = cls.row_index_->Find(cls, e.a.index, LiteralRun(e.pattern));
      if (!matches) return std::nullopt;
      return Narrowing{matches->Size(), [m = *matches] { return m.Rows(); }};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// Compiles the pattern on each call, unlike a LIKE in a WHERE clause, whose compiled form is kept
// in the tree.
bool WqlLike(std::string_view text, std::string_view pattern) { return MatchLike(text, CompileLike(pattern)); }

// Needs no host, so a query naming an unknown class or property still passes; RunWql reports
// those.
Error CheckWqlSyntax(std::string_view wql) {
  auto q = ParseQuery(wql);
  return q.ok() ? Error() : q.error();
}

// Errors surface in a fixed order: namespace, syntax, class, properties, then failures of the
// class itself. The caller's queried pointer, which may be null, is left untouched unless the
// query gets past the first four.
Result<std::vector<wmi::Row>> RunWql(const Host& host, std::string_view wmi_namespace, std::string_view wql,
                                     const WmiClass** queried) {
  const WmiNamespace* ns = host.FindNamespace(wmi_namespace);
  if (!ns) {
    return wmi::MakeWmiError(wmi::FailureKind::kInvalidNamespace,
                             Sprintf("Invalid namespace: %s", wmi_namespace.empty() ? "root\\cimv2" : wmi_namespace),
                             kWbemInvalidNamespace);
  }
  auto parsed = ParseQuery(wql);
  HV_RETURN_IF_ERROR(parsed);
  Query& q = parsed.value();
  const WmiClass* cls = ns->FindClass(q.class_name);
  if (!cls) {
    return wmi::MakeWmiError(wmi::FailureKind::kInvalidClass, Sprintf("Invalid class: %s", q.class_name),
                             kWbemInvalidClass);
  }
  // One flag per schema position, all set for a star. Naming a property twice just sets its flag
  // again, and values are stored by schema position, not in SELECT order.
  std::vector<bool> selected(cls->properties.size(), q.star);
  for (auto& o : q.select) {
    HV_RETURN_IF_ERROR(Bind(o, *cls));
    selected[o.index] = true;
  }
  if (q.where) {
    HV_RETURN_IF_ERROR(Bind(*q.where, *cls));
  }
  // Set before the failure test, so that SimQueryClient also applies the class's hang and delay to
  // a query whose provider fails.
  if (queried != nullptr) *queried = cls;
  if (!cls->fail.empty()) return wmi::MakeWmiError(wmi::FailureKind::kOther, cls->fail, kWbemFailed);
  std::vector<wmi::Row> rows;
  bool unreadable = false;
  auto visit = [&](const std::vector<Value>& inst) {
    // The condition comes first, so a row matching a fail_on pattern causes a failure only if the
    // query selects it.
    if (q.where && Eval(*q.where, inst) != Truth::kTrue) return;
    for (const auto& [property, pattern] : cls->fail_on) {
      const Value& v = inst[property];
      // One match is enough and the flag stays set, which spares later rows the pattern matching.
      unreadable = unreadable || (v.kind == Value::Kind::kString && WqlLike(v.text, pattern));
    }
    wmi::Row& row = rows.emplace_back(cls->columns);
    for (std::uint32_t i = 0; i < cls->properties.size(); ++i) {
      if (selected[i]) row.Set(i, inst[i]);
    }
  };
  // Narrowing happens after Bind, whose positions it needs. Candidates are ascending, so both
  // loops below visit instances in the same order.
  std::optional<Narrowing> narrowing;
  if (q.where) narrowing = Narrow(*q.where, *cls);
  if (narrowing) {
    for (std::uint32_t r : narrowing->rows()) visit(cls->instances[r]);
  } else {
    for (const auto& inst : cls->instances) visit(inst);
  }
  // A single unreadable row fails the whole query, and the rows already collected are discarded.
  if (unreadable) return wmi::MakeWmiError(wmi::FailureKind::kOther, "Generic failure", kWbemFailed);
  // For such a class, instances 1, 2, 3 come back as 3, 2, 1 whenever there is a WHERE clause,
  // even one that selects them all.
  if (q.where && cls->reverse_filtered) std::reverse(rows.begin(), rows.end());
  return rows;
}

SimQueryClient::SimQueryClient(std::shared_ptr<const Host> host, SleepFn sleep)
    : host_(std::move(host)), sleep_(std::move(sleep)) {
  // The function receives a point in time and not a duration. A caller can supply its own to
  // replace real waiting.
  if (!sleep_) sleep_ = [](std::chrono::steady_clock::time_point deadline) { std::this_thread::sleep_until(deadline); };
}

namespace {

// Counts releases. A hung query waits for the value to differ from the one it saw on entry, so a
// release affects queries already hanging and not those that hang later.
std::atomic<std::uint64_t> g_hang_release{0};
std::atomic<int> g_hung{0};

// Blocks like a provider call that never returns, until ReleaseHungQueries.
void Hang() {
  // Read before g_hung is raised: once HungQueries counts this query, a following release is
  // certain to change the value it waits on. In the opposite order a release in between could be
  // missed.
  const std::uint64_t generation = g_hang_release.load();
  ++g_hung;
  while (g_hang_release.load() == generation) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  --g_hung;
}

}  // namespace

// Frees all queries hanging at this moment; each notices at its next poll, about 20 ms later at
// most, apart from scheduling.
void ReleaseHungQueries() { ++g_hang_release; }
int HungQueries() { return g_hung.load(); }

Result<std::vector<wmi::Row>> SimQueryClient::Query(std::string_view wmi_namespace, std::string_view wql) {
  // Taken before the evaluation, so its cost counts towards the latency: with 50 ms of latency and
  // 10 ms of work, about 40 ms are slept.
  const auto start = std::chrono::steady_clock::now();
  const WmiClass* queried = nullptr;
  auto rows = RunWql(*host_, wmi_namespace, wql, &queried);
  // Comes before the deadline test, so deadline_ does not end a hang. The rows computed above are
  // dropped once it is released.
  if (queried != nullptr && queried->hang) {
    Hang();
    return wmi::MakeWmiError(wmi::FailureKind::kOther, "the simulated provider was released from its hang");
  }
  // The host's latency applies to refused queries too, while the class's delay needs a query that
  // got as far as naming it in queried.
  const auto latency = host_->query_latency() + (queried != nullptr ? queried->delay : std::chrono::milliseconds(0));
  if (latency.count() <= 0) return rows;
  const auto done = start + latency;
  // A default time_point means no deadline. With 100 ms allowed and 300 ms of latency, the call
  // sleeps until the deadline and reports a time-out, although the rows are already computed.
  if (deadline_ != std::chrono::steady_clock::time_point{} && deadline_ < done) {
    sleep_(deadline_);
    return wmi::QueryTimedOut(wmi_namespace, wql, limit_);
  }
  sleep_(done);
  return rows;
}

wmi::QueryRows SimQueryClient::Read(std::string_view wmi_namespace, std::string_view wql) {
  Result<std::vector<wmi::Row>> rows = Query(wmi_namespace, wql);
  if (rows.ok()) return wmi::QueryRows{std::move(rows).value(), Error(), true};
  const Error& err = rows.error();
  // Separates a query that was refused outright from one that was accepted and then failed. The
  // last field of the result is false for the former and true for the latter, which still carries
  // the error and no rows.
  const bool refused = wmi::IsFailure(err, wmi::FailureKind::kInvalidNamespace) ||
                       wmi::IsFailure(err, wmi::FailureKind::kInvalidClass) ||
                       wmi::IsFailure(err, wmi::FailureKind::kInvalidQuery);
  return wmi::QueryRows{{}, err, !refused};
}

}  // namespace hv::sim
