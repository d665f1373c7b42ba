#include "src/config/key_store.h"

#include <cctype>
#include <functional>

#include "lib/util/env.h"

namespace hv::config {
namespace {

using Json = nlohmann::ordered_json;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Object keys lower-cased at every level; of keys equal but for case, the later one wins.
Json Insensitive(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[Lower(it.key())] = Insensitive(it.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(Insensitive(element));
    return out;
  }
  return value;
}

// True when text nests arrays and objects deeper than limit levels (brackets inside strings
// do not count). The walk stops as soon as the limit is passed.
bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string ReaderMessage(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

KeyStore& KeyStore::Global() {
  static KeyStore store;
  return store;
}

void KeyStore::SetEnvPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  env_prefix_ = std::move(prefix);
}

void KeyStore::AutomaticEnv(bool on) {
  std::lock_guard lock(mu_);
  automatic_env_ = on;
}

Error KeyStore::ReadJSON(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error(
        "While parsing config: invalid character at line 1, column 1: a byte-order mark is not JSON; save the file "
        "as UTF-8 without one");
  }
  // UTF-16 (what Windows PowerShell 5.1's ">" and Out-File write): a byte-order mark of its
  // own, or, without one, a NUL byte beside each ASCII character.
  const bool utf16 = text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
                                          ((text[0] == '\0') != (text[1] == '\0')));
  if (utf16) {
    return Error(
        "While parsing config: the file is UTF-16 text (as Windows PowerShell's \">\" writes it), not JSON in "
        "UTF-8; save it as UTF-8 without a byte-order mark");
  }
  // The reader and the key matching walk the document recursively: refuse absurd nesting first.
  if (NestsDeeperThan(text, kMaxNesting)) {
    return Error("While parsing config: arrays and objects are nested deeper than " + std::to_string(kMaxNesting) +
                 " levels");
  }
  Json parsed;
  try {
    parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return Error("While parsing config: " + ReaderMessage(e));
  }
  if (!parsed.is_object()) {
    return Error(std::string("While parsing config: the file holds a JSON ") + parsed.type_name() +
                 ", not an object");
  }
  Json lowered = Insensitive(parsed);
  std::lock_guard lock(mu_);
  content_ = std::move(lowered);
  return Error();
}

void KeyStore::Reset() {
  std::lock_guard lock(mu_);
  content_ = Json::object();
}

std::string KeyStore::EnvName(std::string_view key_path) const {
  std::lock_guard lock(mu_);
  if (env_prefix_.empty()) return Upper(key_path);
  return env_prefix_ + "_" + Upper(key_path);
}

nlohmann::ordered_json KeyStore::Settings() const {
  Json out;
  bool env = false;
  {
    std::lock_guard lock(mu_);
    out = content_;
    env = automatic_env_;
  }
  if (!env) return out;
  // Every leaf (a value that is not a non-empty object) may be replaced by its variable.
  std::function<void(Json&, const std::string&)> apply = [&](Json& node, const std::string& path) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      const std::string key_path = path.empty() ? it.key() : path + "." + it.key();
      if (it.value().is_object() && !it.value().empty()) {
        apply(it.value(), key_path);
        continue;
      }
      if (it.value().is_object()) continue;  // an empty object holds no key
      auto value = util::LookupEnv(EnvName(key_path));
      if (value.has_value() && !value->empty()) it.value() = *value;
    }
  };
  apply(out, "");
  return out;
}

}  // namespace hv::config
