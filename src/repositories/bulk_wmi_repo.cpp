#include "src/repositories/bulk_wmi_repo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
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
  if (std::none_of(body.begin(), body.end(), [&](char c) { return c == '\\' || c == quote; })) {
    out.assign(body);  // the usual argument: nothing escaped
    return true;
  }
  out.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\') {
      if (i + 1 >= body.size()) return false;
      out.push_back(body[++i]);
    } else if (body[i] == quote) {
      return false;
    } else {
      out.push_back(body[i]);
    }
  }
  return true;
}

// The text the condition compares with, as the per-machine query would read its argument;
// false when the in-memory match cannot take it exactly (into `out`, as LiteralBody).
bool ConditionText(Match match, std::string_view argument, std::string& out) {
  // WMI may fold letters beyond ASCII as its own string comparison does: such text goes to
  // the query.
  for (char c : argument) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  switch (match) {
    case Match::kNone:
    case Match::kAll:
      out.clear();
      return true;
    case Match::kEquals:
      return LiteralBody(argument, '\'', out);
    case Match::kContains:
      // Only a plain run of characters matches as a substring; wildcards go to the query.
      return LiteralBody(argument, '\'', out) && out.find_first_of("%_[") == std::string::npos;
    case Match::kQuotedEquals:
      if (argument.size() < 2 || (argument.front() != '\'' && argument.front() != '"') ||
          argument.back() != argument.front()) {
        return false;
      }
      return LiteralBody(argument.substr(1, argument.size() - 2), argument.front(), out);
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

// Three-way comparison of two texts with ASCII letters folded.
int CompareFolded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(util::FoldAscii(a[i]));
    const unsigned char y = static_cast<unsigned char>(util::FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// A hash of a text with ASCII letters folded (64-bit FNV-1a): equal texts, folded, hash alike.
std::uint64_t FoldedHash(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(util::FoldAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

// Whether `text` holds `part`, ASCII letters folded.
bool ContainsFolded(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return util::FoldAscii(a) == util::FoldAscii(b);
         }) != text.end();
}

// The identifiers (GUIDs, "0E3C7A4B-...-...") that the keys of Hyper-V's rows are made of, as
// two 64-bit halves; the LIKE lookups find their rows through them.
struct Guid {
  std::uint64_t high = 0, low = 0;
  auto operator<=>(const Guid&) const = default;
};

// The value of a hexadecimal digit, 16 for any other character.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 16;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = t[c - 'a' + 'A'] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

// The GUID written at text[at] (8-4-4-4-12 hex digits), if one is.
std::optional<Guid> GuidAt(std::string_view text, std::size_t at) {
  constexpr std::size_t kLength = 36;
  if (at + kLength > text.size()) return std::nullopt;
  const char* p = text.data() + at;
  if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return std::nullopt;
  // The digits of p[from, to) appended to `half`; any other character sets a bit above 15.
  std::uint32_t bad = 0;
  auto digits = [&](std::size_t from, std::size_t to, std::uint64_t& half) {
    for (std::size_t i = from; i < to; ++i) {
      const std::uint8_t digit = kHexDigits[static_cast<unsigned char>(p[i])];
      bad |= digit;
      half = half << 4 | (digit & 15u);
    }
  };
  Guid guid;
  digits(0, 8, guid.high);
  digits(9, 13, guid.high);
  digits(14, 18, guid.high);
  digits(19, 23, guid.low);
  digits(24, kLength, guid.low);
  if (bad > 15) return std::nullopt;
  return guid;
}

// Calls found(guid) for every GUID written in the text, until found returns false.
template <class Found>
void ForEachGuid(std::string_view text, Found found) {
  for (std::size_t at = 0; at + 36 <= text.size(); ++at) {
    if (text[at + 8] != '-') continue;  // the cheap test first
    if (std::optional<Guid> guid = GuidAt(text, at)) {
      if (!found(*guid)) return;
      at += 35;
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

// (key, row) entries sorted by key then row, and where each key's run of entries begins,
// found through an open-addressing table (about two slots per key), so that a look-up
// touches a slot or two instead of the log n entries a binary search visits.
template <class Key>
struct KeyedRows {
  using Entry = std::pair<Key, std::uint32_t>;
  std::vector<Entry> entries;
  std::vector<std::uint32_t> slots;  // 1 + the position of a key's first entry; 0: free

  void Build() {
    std::sort(entries.begin(), entries.end());
    entries.shrink_to_fit();
    std::size_t keys = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) keys += i == 0 || entries[i].first != entries[i - 1].first;
    std::size_t size = 1;
    while (size < 2 * keys) size <<= 1;
    slots.assign(size, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && entries[i].first == entries[i - 1].first) continue;
      std::size_t slot = MixKey(entries[i].first) & (size - 1);
      while (slots[slot] != 0) slot = (slot + 1) & (size - 1);
      slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
  }
  // The entries of `key`, in row order: [first, last).
  std::pair<const Entry*, const Entry*> Find(const Key& key) const {
    if (slots.empty()) return {nullptr, nullptr};
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = MixKey(key) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
      const Entry* first = &entries[slots[slot] - 1];
      if (first->first != key) continue;
      const Entry* last = first;
      const Entry* end = entries.data() + entries.size();
      while (last != end && last->first == key) ++last;
      return {first, last};
    }
    return {nullptr, nullptr};
  }
};

// The rows of one bulk read in one namespace, kept for the report, with what the lookups
// need. The rows hold only what the report reads: the query's selected properties that its
// record maps, and the key.
struct BulkRead {
  wmi::QueryRows rows;
  bool indexed = false;
  // Whether the in-memory match can answer: every row has the key property and, for an
  // equality, no row holds a value that compares with a text otherwise than as a text.
  bool usable = true;
  std::vector<const wmi::Value*> keys;  // per row: the key's value when it is a text
  KeyedRows<std::uint64_t> by_hash;  // equality: (FoldedHash of the key, row)
  KeyedRows<Guid> guids;             // LIKE: (GUID in the key, row)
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
    if (!ConditionText(call.query.match, call.argument.value_or(""), condition_)) return false;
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
    forms_.push_back(FormReads{&call.query, std::string(call.class_name), MakeBulkForm(call.query, call.class_name), {}});
    return forms_.back();
  }

  // The bulk read of a form in a namespace, read on first use and trimmed to what the
  // report reads.
  BulkRead& Read(FormReads& form, const QueryCall& call, std::string_view wmi_namespace) {
    for (auto& [ns, read] : form.reads) {
      if (ns == wmi_namespace) return read;
    }
    BulkRead& read = form.reads.emplace_back(std::string(wmi_namespace), BulkRead{}).second;
    read.rows = client_->Read(wmi_namespace, form.form.text);
    NoteMissingNamespace(wmi_namespace, read.rows);
    Trim(read.rows.value, form.form, call);
    return read;
  }

  // Drops every value the report will not read: it keeps the key and the properties that
  // both the question selects and its record maps.
  static void Trim(std::vector<wmi::Row>& rows, const BulkForm& form, const QueryCall& call) {
    const wmi::Columns* table = nullptr;
    std::vector<bool> kept;
    auto wanted = [&](std::string_view name) {
      if (util::EqualFoldAscii(name, call.query.key)) return true;
      bool mapped = false;
      for (std::string_view field : call.fields) mapped = mapped || util::EqualFoldAscii(field, name);
      if (!mapped || form.selection.empty()) return mapped;
      for (const std::string& s : form.selection) {
        if (util::EqualFoldAscii(s, name)) return true;
      }
      return false;
    };
    for (wmi::Row& row : rows) {
      if (row.columns() == nullptr) continue;
      if (row.columns().get() != table) {
        table = row.columns().get();
        kept.assign(table->names().size(), false);
        for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = wanted(table->names()[i]);
      }
      row.Retain([&](std::uint32_t position) { return kept[position]; });
    }
  }

  // The rows whose key satisfies the condition, in row order, into `out`; false when the
  // in-memory match cannot tell.
  static bool Pick(BulkRead& read, const WmiQuery& query, const std::string& text,
                   std::vector<const wmi::Row*>& out) {
    if (!read.indexed) Index(read, query);
    if (!read.usable) return false;
    const std::vector<wmi::Row>& rows = read.rows.value;
    if (query.match == Match::kContains) {
      std::optional<Guid> guid;
      ForEachGuid(text, [&](const Guid& g) {
        guid = g;
        return false;  // the first is enough
      });
      auto holds = [&](std::uint32_t r) {
        return read.keys[r] != nullptr && ContainsFolded(read.keys[r]->text, text);
      };
      if (!guid) {  // no identifier to look up: every row is a candidate
        for (std::uint32_t r = 0; r < rows.size(); ++r) {
          if (holds(r)) out.push_back(&rows[r]);
        }
        return true;
      }
      auto [first, last] = read.guids.Find(*guid);
      for (auto it = first; it != last; ++it) {
        if ((out.empty() || out.back() != &rows[it->second]) && holds(it->second)) out.push_back(&rows[it->second]);
      }
      return true;
    }
    const std::uint64_t hash = FoldedHash(text);
    auto [first, last] = read.by_hash.Find(hash);
    for (auto it = first; it != last; ++it) {
      if (CompareFolded(read.keys[it->second]->text, text) == 0) out.push_back(&rows[it->second]);
    }
    return true;
  }

  // Builds the lookup of a bulk read: the rows by key for an equality, by the GUIDs in their
  // keys for a LIKE. Either holds one entry per row (or per GUID of a row), whatever the
  // keys' length.
  static void Index(BulkRead& read, const WmiQuery& query) {
    read.indexed = true;
    const std::vector<wmi::Row>& rows = read.rows.value;
    read.keys.assign(rows.size(), nullptr);
    const wmi::Columns* table = nullptr;
    std::optional<std::uint32_t> position;  // of the key in `table`'s rows
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      if (rows[r].columns().get() != table) {
        table = rows[r].columns().get();
        position = table != nullptr ? table->Find(query.key) : std::nullopt;
      }
      const wmi::Value* v = position ? &rows[r].At(*position) : nullptr;
      if (v == nullptr) {
        read.usable = false;
        return;
      }
      if (v->kind == wmi::Value::Kind::kString) {
        read.keys[r] = v;
      } else if (query.match != Match::kContains && v->kind != wmi::Value::Kind::kNull &&
                 v->kind != wmi::Value::Kind::kStringArray) {
        read.usable = false;  // a number or truth value may equal a text that reads as one
        return;
      }
    }
    if (query.match == Match::kContains) {
      for (std::uint32_t r = 0; r < rows.size(); ++r) {
        if (read.keys[r] == nullptr) continue;
        ForEachGuid(read.keys[r]->text, [&](const Guid& g) {
          read.guids.entries.emplace_back(g, r);
          return true;
        });
      }
      read.guids.Build();
      return;
    }
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
      if (read.keys[r] != nullptr) read.by_hash.entries.emplace_back(FoldedHash(read.keys[r]->text), r);
    }
    read.by_hash.Build();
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
