#include "src/repositories/bulk_wmi_repo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lib/util/strings.h"
#include "src/repositories/bulk_form.h"
#include "src/repositories/query_runner.h"

namespace hv::repositories {
namespace {

// The text of a WQL string literal whose body is `body` and whose quote is `quote` (a
// back-slash takes the next character as it stands), or nullopt when the body would end the
// literal early or escape its closing quote (into `out`, whose storage is reused; false then).
bool LiteralBody(std::string_view body, char quote, std::string& out) {
  out.clear();
  for (std::size_t at = 0;;) {
    std::size_t next = at;  // the next back-slash or quote
    while (next < body.size() && body[next] != '\\' && body[next] != quote) ++next;
    out.append(body.substr(at, next - at));
    if (next == body.size()) return true;
    if (body[next] == quote || next + 1 == body.size()) return false;
    out.push_back(body[next + 1]);
    at = next + 2;
  }
}

// The longest text a std::string holds without memory of its own.
const std::size_t kInPlaceText = std::string().capacity();

// Eight characters at a time ("SWAR"): a word of text read and written in memory order.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t Load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
std::uint64_t Load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The high bit of each byte of `w` that is an ASCII character in [lo, hi] (lo <= hi < 0x80).
// Exact per byte: no carry crosses from one byte to the next.
constexpr std::uint64_t InRange(std::uint64_t w, unsigned lo, unsigned hi) {
  const std::uint64_t low7 = w & ~kHighs;
  const std::uint64_t at_least_lo = low7 + kOnes * (0x80 - lo);
  const std::uint64_t above_hi = low7 + kOnes * (0x7F - hi);
  return at_least_lo & ~above_hi & ~w & kHighs;
}
// The word with its ASCII letters folded, as util::FoldAscii folds them.
constexpr std::uint64_t FoldWord(std::uint64_t w) { return w ^ (InRange(w, 'A', 'Z') >> 2); }

// `text` with its ASCII letters folded, into `to` (text.size() characters).
void FoldInto(std::string_view text, char* to) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t w = FoldWord(Load8(text.data() + at));
    std::memcpy(to + at, &w, 8);
  }
  for (; at < text.size(); ++at) to[at] = util::FoldAscii(text[at]);
}

// What a character of a condition's argument asks of the in-memory match, one bit each
// above the eight bits of the character folded.
constexpr std::uint16_t kBeyondAscii = 0x100;  // WMI may fold it as its own string comparison does
constexpr std::uint16_t kEscaping = 0x200;     // a back-slash or the quote of a '...' literal
constexpr std::uint16_t kWildcard = 0x400;     // a LIKE wildcard: "%", "_" or "["
constexpr std::array<std::uint16_t, 256> kArgumentCharacters = [] {
  std::array<std::uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(util::FoldAscii(static_cast<char>(c)));
  for (int c = 0x80; c < 256; ++c) t[c] |= kBeyondAscii;
  t['\\'] |= kEscaping;
  t['\''] |= kEscaping;
  t['%'] |= kWildcard;
  t['_'] |= kWildcard;
  t['['] |= kWildcard;
  return t;
}();

// The text the condition compares with, as the per-machine query would read its argument,
// ASCII letters folded; false when the in-memory match cannot take it exactly (into `out`;
// `scratch` is storage reused for an escaped argument).
bool ConditionText(Match match, std::string_view argument, std::string& scratch, std::string& out) {
  // One pass over the argument: what its characters ask, and the argument folded (the usual
  // argument escapes nothing, and folding leaves back-slashes and quotes as they are, so an
  // escaped one is read from the folded text).
  out.resize(argument.size());
  unsigned classes = 0;
  char* to = out.data();
  for (char c : argument) {
    const unsigned character = kArgumentCharacters[static_cast<unsigned char>(c)];
    classes |= character;
    *to++ = static_cast<char>(character & 0xFF);
  }
  if ((classes & kBeyondAscii) != 0) return false;
  const bool escaping = (classes & kEscaping) != 0, wildcards = (classes & kWildcard) != 0;
  auto read_literal = [&](std::string_view body, char quote) {
    if (!LiteralBody(body, quote, scratch)) return false;
    out.swap(scratch);
    return true;
  };
  switch (match) {
    case Match::kNone:
    case Match::kAll:
      out.clear();
      return true;
    case Match::kEquals:
      return !escaping || read_literal(out, '\'');
    case Match::kContains:
      // Only a plain run of characters matches as a substring; wildcards go to the query.
      if (!escaping) return !wildcards;
      return read_literal(out, '\'') && std::none_of(out.begin(), out.end(), [](char c) {
               return (kArgumentCharacters[static_cast<unsigned char>(c)] & kWildcard) != 0;
             });
    case Match::kQuotedEquals:
      if (out.size() < 2 || (out.front() != '\'' && out.front() != '"') || out.back() != out.front()) {
        return false;
      }
      return read_literal(std::string_view(out).substr(1, out.size() - 2), out.front());
  }
  return false;
}

// A failure that does not depend on the condition's argument: every query of the class in
// that namespace fails with it.
bool FailsEveryQuery(const Error& err) {
  return wmi::IsFailure(err, wmi::FailureKind::kInvalidNamespace) ||
         wmi::IsFailure(err, wmi::FailureKind::kInvalidClass) ||
         wmi::IsFailure(err, wmi::FailureKind::kInvalidQuery);
}

// The identifiers (GUIDs, "0E3C7A4B-...-...") that the keys of Hyper-V's rows are made of, as
// two 64-bit halves; the LIKE lookups find their rows through them.
struct Guid {
  std::uint64_t high = 0, low = 0;
  auto operator<=>(const Guid&) const = default;
};

// The high bit of each byte of `w` that is a hexadecimal digit, in either case.
constexpr std::uint64_t HexDigits(std::uint64_t w) {
  return InRange(w, '0', '9') | InRange(w | kOnes * 0x20, 'a', 'f');  // 0x20: a letter in lower case
}
// The eight hexadecimal digits of `w` as a number.
constexpr std::uint64_t HexValue(std::uint64_t w) {
  // Each digit's value: its low four bits, plus 9 for a letter (bit 6 set).
  std::uint64_t v = (w & (kOnes * 0x0F)) + ((w >> 6) & kOnes) * 9;
  // Two digits to a byte, then four to two bytes, then eight to four.
  v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
  return (v | v >> 16) & 0xFFFFFFFFull;
}

// The GUID written at text[at] (8-4-4-4-12 hex digits, in either case), if one is.
std::optional<Guid> GuidAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kLength = 36;
  if (at + kLength > text.size()) return std::nullopt;
  const char* p = text.data() + at;
  if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return std::nullopt;
  // Its 32 digits as four words of eight.
  const std::uint64_t a = Load8(p), b = Load4(p + 9) | Load4(p + 14) << 32, c = Load4(p + 19) | Load4(p + 24) << 32,
                      d = Load8(p + 28);
  if ((HexDigits(a) & HexDigits(b) & HexDigits(c) & HexDigits(d)) != kHighs) return std::nullopt;
  return Guid{HexValue(a) << 32 | HexValue(b), HexValue(c) << 32 | HexValue(d)};
}

// Calls found(guid) for every GUID written in the text, until found returns false.
template <class Found>
void ForEachGuid(std::string_view text, Found found) {
  // A GUID's first dash is its ninth character: the dashes are where to look.
  for (std::size_t from = 8;;) {
    const std::size_t dash = text.find('-', from);
    if (dash == std::string_view::npos || dash - 8 + 36 > text.size()) return;
    if (std::optional<Guid> guid = GuidAt(text, dash - 8)) {
      if (!found(*guid)) return;
      from = dash + 36;  // the next GUID's first dash comes after this one's end
    } else {
      from = dash + 1;
    }
  }
}

std::uint64_t Mix(std::uint64_t v) {
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDull;
  v ^= v >> 33;
  return v;
}
std::uint64_t MixKey(std::uint64_t key) { return Mix(key); }
std::uint64_t MixKey(const Guid& key) { return Mix(key.high ^ Mix(key.low)); }

// A hash of a text's bytes, eight at a time: equal texts hash alike.
std::uint64_t HashBytes(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    h = Mix(h ^ word) * 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t tail = 0;
  if (at < text.size()) std::memcpy(&tail, text.data() + at, text.size() - at);
  return Mix(h ^ tail);
}

// The rows of each key: (key, row) pairs added in row order, then looked up by key through an
// open-addressing table (about two slots per pair), each key's rows kept together in row
// order, so that a look-up touches a slot, a key and one run of row numbers.
template <class Key>
class KeyedRows {
 public:
  void Reserve(std::size_t pairs) { added_.reserve(pairs); }
  void Add(const Key& key, std::uint32_t row) { added_.emplace_back(key, row); }

  void Build() {
    std::size_t size = 1;
    while (size < 2 * added_.size()) size <<= 1;
    slots_.assign(size, 0);
    keys_.clear();
    std::vector<std::uint32_t> key_of(added_.size());  // of each pair, its key's number
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < added_.size(); ++i) {
      std::size_t slot = MixKey(added_[i].first) & (size - 1);
      while (slots_[slot] != 0 && keys_[slots_[slot] - 1] != added_[i].first) slot = (slot + 1) & (size - 1);
      if (slots_[slot] == 0) {
        keys_.push_back(added_[i].first);
        counts.push_back(0);
        slots_[slot] = static_cast<std::uint32_t>(keys_.size());
      }
      key_of[i] = slots_[slot] - 1;
      ++counts[key_of[i]];
    }
    begins_.assign(keys_.size() + 1, 0);
    for (std::size_t k = 0; k < keys_.size(); ++k) begins_[k + 1] = begins_[k] + counts[k];
    rows_.resize(added_.size());
    std::vector<std::uint32_t>& next = counts;  // where each key's next row goes
    for (std::size_t k = 0; k < keys_.size(); ++k) next[k] = begins_[k];
    for (std::size_t i = 0; i < added_.size(); ++i) rows_[next[key_of[i]]++] = added_[i].second;
    keys_.shrink_to_fit();
    std::vector<std::pair<Key, std::uint32_t>>().swap(added_);
  }
  // The rows of `key`, in row order: [first, last).
  std::pair<const std::uint32_t*, const std::uint32_t*> Find(const Key& key) const {
    if (slots_.empty()) return {nullptr, nullptr};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = MixKey(key) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t k = slots_[slot] - 1;
      if (keys_[k] == key) return {rows_.data() + begins_[k], rows_.data() + begins_[k + 1]};
    }
    return {nullptr, nullptr};
  }

 private:
  std::vector<std::pair<Key, std::uint32_t>> added_;  // until Build
  std::vector<Key> keys_;                 // each key once, in the order first added
  std::vector<std::uint32_t> begins_;     // where each key's rows begin in rows_ (and the end)
  std::vector<std::uint32_t> rows_;       // the rows of each key, key after key
  std::vector<std::uint32_t> slots_;      // 1 + the number of a key; 0: free
};

// The rows of one bulk read in one namespace, kept for the report, with what the lookups
// need. The rows hold what the report reads (the query's selected properties that its record
// maps) and, where dropping them would free no memory, values it does not read; the keys are
// kept apart, folded.
struct BulkRead {
  wmi::QueryRows rows;
  // Whether the in-memory match can answer: every row has the key property and, for an
  // equality, no row holds a value that compares with a text otherwise than as a text.
  bool usable = true;
  // The keys that are texts, ASCII letters folded, one after another in blocks that never
  // move (so that the keys need not be copied as they are added), and each row's.
  static constexpr std::uint32_t kNotText = UINT32_MAX;
  struct KeyText {
    const char* text = nullptr;
    std::uint32_t size = kNotText;  // kNotText: the row's key is not a text
  };
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t block_left = 0;  // the room left at the end of the last block
  std::vector<KeyText> keys;
  KeyedRows<std::uint64_t> by_hash;  // equality: (HashBytes of the folded key, row)
  KeyedRows<Guid> guids;             // LIKE: (GUID in the key, row)

  bool IsText(std::uint32_t row) const { return keys[row].size != kNotText; }
  std::string_view Folded(std::uint32_t row) const { return std::string_view(keys[row].text, keys[row].size); }

  // Room for a key of `size` characters.
  char* Room(std::size_t size) {
    constexpr std::size_t kBlockSize = 32 * 1024;  // well below the size malloc maps pages of its own for
    if (blocks.empty() || size > block_left) {
      block_left = std::max(size, kBlockSize);
      blocks.emplace_back(new char[block_left]);
    }
    char* room = blocks.back().get() + (block_left - size);
    block_left -= size;
    return room;
  }
};

// A question's bulk form and its reads, one per namespace, kept for the report.
struct FormReads {
  const WmiQuery* query;
  std::string class_name;
  BulkForm form;
  std::vector<std::pair<std::string, BulkRead>> reads;  // (namespace, read)
};

// Answers the per-machine questions from one read of every machine's rows (see
// bulk_wmi_repo.h for the terms).
class bulkRunner final : public QueryRunner {
 public:
  explicit bulkRunner(std::shared_ptr<wmi::QueryClient> client) : client_(std::move(client)) {}

  void BeginReport() override { Release(); }
  void Release() override {
    std::lock_guard lock(mu_);
    for (FormReads& f : forms_) f.reads.clear();
    own_reads_.clear();
    missing_namespaces_.clear();
  }

  Error Run(const QueryCall& call, std::string_view wmi_namespace,
            const std::function<Error(const RunRows&)>& map) override {
    std::lock_guard lock(mu_);
    if (call.query.match == Match::kNone) return map(RunRows::Of(client_->Read(wmi_namespace, call.Text())));
    if (call.query.match != Match::kAll && !call.own_query) {
      if (Answer(call, wmi_namespace, answer_)) return map(answer_);
      call.own_query = true;
    }
    return map(OwnRead(wmi_namespace, call.Text()));
  }

 private:
  // What the question's own query reads in the namespace, from the bulk read, into `out`;
  // false when the bulk read cannot tell.
  bool Answer(const QueryCall& call, std::string_view wmi_namespace, RunRows& out) {
    out.picked.clear();
    out.selection = nullptr;
    out.reading = false;
    if (auto missing = missing_namespaces_.find(wmi_namespace); missing != missing_namespaces_.end()) {
      out.error = missing->second;
      return true;
    }
    if (!ConditionText(call.query.match, call.argument.value_or(""), scratch_, condition_)) return false;
    FormReads& form = Form(call);
    BulkRead& read = Read(form, call, wmi_namespace);
    if (!read.rows.error.ok()) {
      if (read.rows.reading || !FailsEveryQuery(read.rows.error)) return false;
      out.error = read.rows.error;
      return true;
    }
    if (!Pick(read, call.query, condition_, out.picked)) return false;
    out.error = Error();
    out.reading = true;
    out.selection = &form.form.selection;
    return true;
  }

  // The bulk form of a question, made once.
  FormReads& Form(const QueryCall& call) {
    for (FormReads& f : forms_) {
      if (f.query == &call.query && f.class_name == call.class_name) return f;
    }
    forms_.push_back(FormReads{&call.query, std::string(call.class_name), MakeBulkForm(call.query, call.class_name, call.fields), {}});
    return forms_.back();
  }

  // The bulk read of a form in a namespace, read on first use, trimmed to what the report
  // reads and indexed.
  BulkRead& Read(FormReads& form, const QueryCall& call, std::string_view wmi_namespace) {
    for (auto& [ns, read] : form.reads) {
      if (ns == wmi_namespace) return read;
    }
    BulkRead& read = form.reads.emplace_back(std::string(wmi_namespace), BulkRead{}).second;
    read.rows = client_->Read(wmi_namespace, form.form.text);
    if (!form.form.every_property_text.empty() && !read.rows.reading &&
        wmi::IsFailure(read.rows.error, wmi::FailureKind::kInvalidQuery)) {
      read.rows = client_->Read(wmi_namespace, form.form.every_property_text);
    }
    NoteMissingNamespace(wmi_namespace, read.rows);
    Prepare(read, form.form, call);
    return read;
  }

  // In one pass over the rows: notes each row's key for the lookups (when the read
  // succeeded: the rows of a failed read are never mapped), then drops every value the report
  // will not read (it keeps the properties that both the question selects and its record
  // maps); then builds the lookups.
  static void Prepare(BulkRead& read, const BulkForm& form, const QueryCall& call) {
    auto wanted = [&](std::string_view name) {
      bool mapped = false;
      for (std::string_view field : call.fields) mapped = mapped || util::EqualFoldAscii(field, name);
      if (!mapped || form.selection.empty()) return mapped;
      for (const std::string& s : form.selection) {
        if (util::EqualFoldAscii(s, name)) return true;
      }
      return false;
    };
    static const std::vector<std::pair<std::uint32_t, wmi::Value>> kNoValues;
    std::vector<wmi::Row>& rows = read.rows.value;
    const bool index = read.rows.error.ok();
    if (index) read.keys.assign(rows.size(), BulkRead::KeyText{});
    const wmi::Columns* table = nullptr;
    std::vector<bool> kept;
    bool whole = true;                      // `table`'s rows keep every value
    std::optional<std::uint32_t> position;  // of the key in `table`'s rows
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      wmi::Row& row = rows[r];
      if (row.columns().get() != table) {
        table = row.columns().get();
        position = table != nullptr ? table->Find(call.query.key) : std::nullopt;
        if (table != nullptr) {
          kept.assign(table->names().size(), false);
          for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = wanted(table->names()[i]);
          whole = std::find(kept.begin(), kept.end(), false) == kept.end();
        }
      }
      // One walk over the row's values: its key's, and whether a value to drop holds memory
      // of its own (a long text, a list), the only reason to rewrite the row: the place a
      // value takes in the row alone is not worth a new copy of it.
      const wmi::Value* key = nullptr;
      bool frees = false;
      for (const auto& [at, value] : table != nullptr ? row.values() : kNoValues) {
        if (position && at == *position) key = &value;
        frees = frees || (!kept[at] && (value.text.capacity() > kInPlaceText || value.texts.capacity() != 0));
      }
      if (index && read.usable) {
        static const wmi::Value kNull;
        const wmi::Value* v = !position ? nullptr : key != nullptr ? key : &kNull;
        if (v == nullptr) {
          read.usable = false;
        } else if (v->kind == wmi::Value::Kind::kString) {
          char* room = read.Room(v->text.size());
          FoldInto(v->text, room);
          read.keys[r] = {room, static_cast<std::uint32_t>(v->text.size())};
        } else if (call.query.match != Match::kContains && v->kind != wmi::Value::Kind::kNull &&
                   v->kind != wmi::Value::Kind::kStringArray) {
          read.usable = false;  // a number or truth value may equal a text that reads as one
        }
      }
      if (table == nullptr) continue;
      if (whole || !frees) {
        row.ShrinkToFit();
      } else {
        row.Retain([&](std::uint32_t at) { return kept[at]; });
      }
    }
    if (!index) return;
    if (!read.usable) {
      std::vector<BulkRead::KeyText>().swap(read.keys);
      read.blocks.clear();
      return;
    }
    if (call.query.match == Match::kContains) {
      read.guids.Reserve(rows.size());
    } else {
      read.by_hash.Reserve(rows.size());
    }
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      if (!read.IsText(r)) continue;
      if (call.query.match == Match::kContains) {
        ForEachGuid(read.Folded(r), [&](const Guid& g) {
          read.guids.Add(g, r);
          return true;
        });
      } else {
        read.by_hash.Add(HashBytes(read.Folded(r)), r);
      }
    }
    read.guids.Build();
    read.by_hash.Build();
  }

  // The rows whose key satisfies the condition (its text `text`, folded), in row order, into
  // `out`; false when the in-memory match cannot tell.
  static bool Pick(const BulkRead& read, const WmiQuery& query, std::string_view text,
                   std::vector<const wmi::Row*>& out) {
    if (!read.usable) return false;
    const std::vector<wmi::Row>& rows = read.rows.value;
    auto holds = [&](std::uint32_t r) { return read.IsText(r) && read.Folded(r).find(text) != std::string_view::npos; };
    if (query.match == Match::kContains) {
      std::optional<Guid> guid;
      ForEachGuid(text, [&](const Guid& g) {
        guid = g;
        return false;  // the first is enough
      });
      if (!guid) {  // no identifier to look up: every row is a candidate
        for (std::uint32_t r = 0; r < rows.size(); ++r) {
          if (holds(r)) out.push_back(&rows[r]);
        }
        return true;
      }
      // A text that is one whole GUID is in every key that holds that GUID: its digits,
      // folded, are the same characters.
      const bool just_the_guid = text.size() == 36;
      auto [first, last] = read.guids.Find(*guid);
      for (auto it = first; it != last; ++it) {
        if ((out.empty() || out.back() != &rows[*it]) && (just_the_guid || holds(*it))) out.push_back(&rows[*it]);
      }
      return true;
    }
    auto [first, last] = read.by_hash.Find(HashBytes(text));
    for (auto it = first; it != last; ++it) {
      if (read.Folded(*it) == text) out.push_back(&rows[*it]);
    }
    return true;
  }

  // The rows of the question's own query text in a namespace: a kept read (a success, or a
  // failure that every query of the class in that namespace would meet), else a new read,
  // kept on those terms. A query that failed otherwise runs again when it is asked again, as
  // it would without the bulk reads.
  RunRows OwnRead(std::string_view wmi_namespace, std::string_view wql) {
    std::pair<std::string, std::string> key(wmi_namespace, wql);
    auto kept = own_reads_.find(key);
    if (kept == own_reads_.end()) {
      if (auto missing = missing_namespaces_.find(wmi_namespace); missing != missing_namespaces_.end()) {
        RunRows out;
        out.error = missing->second;
        return out;
      }
      wmi::QueryRows read = client_->Read(wmi_namespace, wql);
      NoteMissingNamespace(wmi_namespace, read);
      if (!Keeps(read)) return RunRows::Of(std::move(read));
      kept = own_reads_.emplace(std::move(key), std::move(read)).first;
    }
    RunRows out;
    out.error = kept->second.error;
    out.reading = kept->second.reading;
    out.picked.reserve(kept->second.value.size());
    for (const wmi::Row& row : kept->second.value) out.picked.push_back(&row);
    return out;
  }
  static bool Keeps(const wmi::QueryRows& read) {
    return read.error.ok() || (!read.reading && FailsEveryQuery(read.error));
  }

  void NoteMissingNamespace(std::string_view wmi_namespace, const wmi::QueryRows& read) {
    if (!read.reading && wmi::IsFailure(read.error, wmi::FailureKind::kInvalidNamespace)) {
      missing_namespaces_.emplace(std::string(wmi_namespace), read.error);
    }
  }

  std::shared_ptr<wmi::QueryClient> client_;
  std::mutex mu_;
  std::deque<FormReads> forms_;  // the forms asked so far (a deque: the answers point into it)
  std::map<std::pair<std::string, std::string>, wmi::QueryRows> own_reads_;  // (namespace, query text)
  RunRows answer_;          // reused for every answer, under mu_
  std::string condition_;   // the same for the text an answer compares
  std::string scratch_;     // and for the text of an escaped argument
  std::map<std::string, Error, std::less<>> missing_namespaces_;
};

}  // namespace

std::shared_ptr<WMIRepo> NewWMIRepoIn(config::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                      std::string transaction_id, std::shared_ptr<wmi::QueryClient> client) {
  if (mode == config::CollectionMode::kPerVM) {
    return NewWMIRepo(std::move(log), std::move(transaction_id), std::move(client));
  }
  return NewBulkWMIRepo(std::move(log), std::move(transaction_id), std::move(client));
}

std::shared_ptr<QueryRunner> NewBulkRunner(std::shared_ptr<wmi::QueryClient> client) {
  return std::make_shared<bulkRunner>(std::move(client));
}

}  // namespace hv::repositories
