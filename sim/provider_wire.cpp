/*
 * Turns the provider's requests and answers into bytes and back, and evaluates a request against
 * the simulated host. A request runs through EncodeRequest, DecodeRequest, Answer and the Decode
 * function of its kind; the rows of a query answer stay encoded until RowReader walks them. Writer
 * and Reader are mirror images, so each Put function must write fields in the order its Read
 * function takes them. A failed read sticks in the Reader, which lets decoders read straight on
 * and test the outcome once at the end.
 */
#include "sim/provider_wire.h"

#include <cstring>
#include <utility>

#include "sim/host.h"
#include "sim/text.h"
#include "sim/wql.h"

namespace hv::sim::wire {
namespace {

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Bytes(v, 2); }
  void U32(std::uint32_t v) { Bytes(v, 4); }
  void U64(std::uint64_t v) { Bytes(v, 8); }
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }
  std::string Take() { return std::move(out_); }

 private:
  // Lowest byte first, whatever the machine's own order: 0x1234 with n = 2 is written as 34 12.
  void Bytes(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads a message; the first read past its end (or of a length beyond what is left) fails
// this and every later read.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && at_ == in_.size(); }
  std::size_t Left() const { return ok_ ? in_.size() - at_ : 0; }
  std::size_t position() const { return at_; }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Bytes(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Bytes(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Bytes(4)); }
  std::uint64_t U64() { return Bytes(8); }
  std::string Text() {
    const std::uint32_t n = U32();
    // A length that could not be read comes back as 0 with ok_ already false, so this one test
    // covers both a missing length and a text longer than what is left.
    if (!Need(n)) return {};
    std::string text(in_.substr(at_, n));
    at_ += n;
    return text;
  }
  // A count of items of at least `item_bytes` each, refused when fewer bytes are left.
  std::uint32_t Count(std::size_t item_bytes) {
    // The bound keeps a damaged count from driving a huge reserve or loop. With 20 bytes left and
    // items of at least 7, a count of 2 passes and 3 is refused, since 20 / 7 is 2. A refused
    // count returns 0, so the caller's loop does not run.
    const std::uint32_t n = U32();
    if (ok_ && n > Left() / item_bytes) ok_ = false;
    return ok_ ? n : 0;
  }
  void Fail() { ok_ = false; }

 private:
  bool Need(std::size_t n) {
    // Compares with what is left instead of adding n to at_, which could wrap; at_ stays at or
    // below the size, so the subtraction cannot.
    if (ok_ && n > in_.size() - at_) ok_ = false;
    return ok_;
  }
  std::uint64_t Bytes(int n) {
    if (!Need(static_cast<std::size_t>(n))) return 0;
    std::uint64_t v = 0;
    // The cast to unsigned char comes first because a byte of 0x80 or more in a signed char would
    // spread its sign over the higher bytes.
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    at_ += static_cast<std::size_t>(n);
    return v;
  }

  // Only a view: the message must outlive the Reader and stay unchanged while it is read.
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void PutValue(Writer& w, const wmi::Value& v) {
  using Kind = wmi::Value::Kind;
  w.U8(static_cast<std::uint8_t>(v.kind));
  switch (v.kind) {
    case Kind::kNull: break;
    case Kind::kBool: w.U8(v.boolean ? 1 : 0); break;
    case Kind::kInt: w.U64(static_cast<std::uint64_t>(v.integer)); break;
    case Kind::kUInt: w.U64(v.unsigned_integer); break;
    case Kind::kDouble: {
      std::uint64_t bits = 0;
      // The real travels as its bit pattern, so it arrives exactly, with no rounding through text.
      std::memcpy(&bits, &v.real, sizeof bits);
      w.U64(bits);
      break;
    }
    case Kind::kString: w.Text(v.text); break;
    case Kind::kStringArray:
      w.U32(static_cast<std::uint32_t>(v.texts.size()));
      for (const std::string& t : v.texts) w.Text(t);
      break;
  }
}

// One value; into `out` when given, else only checked.
void ReadValue(Reader& r, wmi::Value* out) {
  using Kind = wmi::Value::Kind;
  const std::uint8_t kind = r.U8();
  wmi::Value v;
  switch (static_cast<Kind>(kind)) {
    case Kind::kNull: break;
    case Kind::kBool: v = wmi::Value::Bool(r.U8() != 0); break;
    case Kind::kInt: v = wmi::Value::Int(static_cast<std::int64_t>(r.U64())); break;
    case Kind::kUInt: v = wmi::Value::UInt(r.U64()); break;
    case Kind::kDouble: {
      const std::uint64_t bits = r.U64();
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      v = wmi::Value::Double(d);
      break;
    }
    case Kind::kString: v = wmi::Value::String(r.Text()); break;
    case Kind::kStringArray: {
      // Four bytes is the smallest text, an empty one with just its length.
      const std::uint32_t n = r.Count(4);
      std::vector<std::string> texts;
      if (out != nullptr) texts.reserve(n);
      for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
        std::string t = r.Text();
        if (out != nullptr) texts.push_back(std::move(t));
      }
      v = wmi::Value::Strings(std::move(texts));
      break;
    }
    // An unknown kind has no known length, so nothing after it could be located; the whole message
    // fails.
    default: r.Fail(); return;
  }
  if (out != nullptr && r.ok()) *out = std::move(v);
}

// One row of a class `width` properties wide; into `values` when given (every other
// property null), else only checked.
void ReadRow(Reader& r, std::size_t width, std::vector<wmi::Value>* values) {
  // Five bytes is the smallest entry: a 4-byte column and the kind byte of a null.
  const std::uint32_t n = r.Count(5);
  if (n > width) r.Fail();
  // Clears what an earlier row left in a reused vector, so columns this row omits read as null.
  if (values != nullptr) values->assign(width, wmi::Value{});
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    const std::uint32_t column = r.U32();
    // Must precede ReadValue, which is handed the address of that element.
    if (column >= width) {
      r.Fail();
      return;
    }
    ReadValue(r, values != nullptr ? &(*values)[column] : nullptr);
  }
}

void PutClass(Writer& w, const WmiClass& cls, const Host& host) {
  w.Text(cls.name);
  w.Text(host.host_name());
  w.U32(static_cast<std::uint32_t>(cls.delay.count()));
  w.U8(cls.hang ? 1 : 0);
  w.U32(static_cast<std::uint32_t>(cls.properties.size()));
  for (std::size_t i = 0; i < cls.properties.size(); ++i) {
    w.Text(cls.properties[i]);
    // types is indexed alongside properties, so the class must hold a type for every property.
    w.U16(static_cast<std::uint16_t>(cls.types[i].type));
    w.U8(cls.types[i].array ? 1 : 0);
  }
}

std::shared_ptr<const ClassInfo> ReadClass(Reader& r) {
  auto cls = std::make_shared<ClassInfo>();
  cls->name = r.Text();
  cls->host_name = r.Text();
  cls->delay = std::chrono::milliseconds(r.U32());
  cls->hang = r.U8() != 0;
  // Seven bytes is the smallest property: an empty name (4), its type (2) and the array flag (1).
  const std::uint32_t n = r.Count(7);
  std::vector<std::string> names;
  names.reserve(n);
  cls->types.reserve(n);
  for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
    names.push_back(r.Text());
    PropertyType type;
    type.type = static_cast<CimType>(r.U16());
    type.array = r.U8() != 0;
    cls->types.push_back(type);
  }
  if (!r.ok()) return nullptr;
  cls->columns = wmi::Columns(std::move(names));
  return cls;
}

// The recognised failure kinds win over a raw HRESULT carried by the error; an error with neither
// becomes kFailed.
std::uint32_t StatusOf(const Error& err) {
  if (wmi::IsFailure(err, wmi::FailureKind::kInvalidNamespace)) return kInvalidNamespace;
  if (wmi::IsFailure(err, wmi::FailureKind::kInvalidClass)) return kInvalidClass;
  if (wmi::IsFailure(err, wmi::FailureKind::kInvalidQuery)) return kInvalidQuery;
  if (err.code().domain == OsDomain::kHresult) return static_cast<std::uint32_t>(err.code().value);
  return kFailed;
}

// "\\.\root\cimv2", "//./root/cimv2", "root\cimv2" -> "root\cimv2"; nullopt for another
// machine's namespace.
std::optional<std::string> LocalNamespace(std::string text, const std::string& host_name) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (!text.starts_with("\\\\")) return text;
  // The search starts past the two leading backslashes. In "\\.\root\cimv2" it finds position 3,
  // so the server is the one character "." and the namespace starts at 4. With a server and
  // nothing after it the result is empty, which AnswerConnect refuses.
  const std::size_t end = text.find('\\', 2);
  const std::string server = text.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  if (server != "." && !EqualFoldAscii(server, "localhost") && !EqualFoldAscii(server, host_name)) {
    return std::nullopt;
  }
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string Status(std::uint32_t status) {
  Writer w;
  w.U32(status);
  return w.Take();
}

std::string AnswerConnect(const Host& host, const Request& request) {
  const std::optional<std::string> ns = LocalNamespace(request.text, host.host_name());
  if (!ns) return Status(kServerUnavailable);
  if (ns->empty() || host.FindNamespace(*ns) == nullptr) return Status(kInvalidNamespace);
  Writer w;
  w.U32(kOk);
  w.Text(*ns);
  return w.Take();
}

std::string AnswerClass(const Host& host, const Request& request) {
  const WmiNamespace* ns = host.FindNamespace(request.wmi_namespace);
  if (ns == nullptr) return Status(kInvalidNamespace);
  const WmiClass* cls = ns->FindClass(request.text);
  if (cls == nullptr) return Status(kNotFound);
  Writer w;
  w.U32(kOk);
  PutClass(w, *cls, host);
  return w.Take();
}

std::string AnswerQuery(const Host& host, const Request& request) {
  // RunWql reports the class here. Still null after an error, it means no class was reached, and
  // there is no description to send.
  const WmiClass* queried = nullptr;
  auto result = RunWql(host, request.wmi_namespace, request.text, &queried);
  std::uint32_t failure = kOk;
  if (!result.ok()) {
    failure = StatusOf(result.error());
    // The query itself is refused at once; a provider's failure shows while reading.
    if (queried == nullptr) return Status(failure);
  }
  Writer w;
  w.U32(kOk);
  PutClass(w, *queried, host);
  w.U32(static_cast<std::uint32_t>(host.query_latency().count()));
  w.U32(failure);
  if (!result.ok()) {
    // A failed read still carries a row count, so DecodeQueryAnswer follows one layout for both
    // outcomes.
    w.U32(0);
    return w.Take();
  }
  const std::vector<wmi::Row>& rows = *result;
  w.U32(static_cast<std::uint32_t>(rows.size()));
  for (const wmi::Row& row : rows) {
    w.U32(static_cast<std::uint32_t>(row.values().size()));
    for (const auto& [column, value] : row.values()) {
      w.U32(column);
      PutValue(w, value);
    }
  }
  return w.Take();
}

}  // namespace

bool RowReader::Next(std::vector<wmi::Value>& values) {
  if (read_ >= answer_.row_count || answer_.cls == nullptr) return false;
  // Each call starts a new Reader at the current row, so r.position() is the length of that row
  // alone. On a damaged row neither position_ nor read_ moves.
  Reader r(std::string_view(answer_.rows).substr(position_));
  ReadRow(r, answer_.cls->types.size(), &values);
  if (!r.ok()) return false;
  position_ += r.position();
  ++read_;
  return true;
}

std::uint32_t RowReader::Skip(std::uint32_t n) {
  std::uint32_t passed = 0;
  // Stops early when the rows run out: with 10 rows of which 8 are read, Skip(5) returns 2.
  for (; passed < n && read_ < answer_.row_count; ++passed) {
    Reader r(std::string_view(answer_.rows).substr(position_));
    ReadRow(r, answer_.cls->types.size(), nullptr);
    if (!r.ok()) break;
    position_ += r.position();
    ++read_;
  }
  return passed;
}

std::string EncodeRequest(const Request& request) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(request.kind));
  w.Text(request.wmi_namespace);
  w.Text(request.text);
  return w.Take();
}

std::optional<Request> DecodeRequest(std::string_view message) {
  Reader r(message);
  Request request;
  const std::uint8_t kind = r.U8();
  // Relies on the kinds being consecutive from kConnect to kClass. An empty message reads as kind
  // 0 and is refused here too.
  if (kind < static_cast<std::uint8_t>(RequestKind::kConnect) || kind > static_cast<std::uint8_t>(RequestKind::kClass)) {
    return std::nullopt;
  }
  request.kind = static_cast<RequestKind>(kind);
  request.wmi_namespace = r.Text();
  request.text = r.Text();
  if (!r.AtEnd()) return std::nullopt;
  return request;
}

std::string Answer(const Result<std::shared_ptr<const Host>>& host, const Request& request) {
  if (!host.ok()) return Status(kFailed);
  switch (request.kind) {
    case RequestKind::kConnect: return AnswerConnect(**host, request);
    case RequestKind::kClass: return AnswerClass(**host, request);
    case RequestKind::kQuery: return AnswerQuery(**host, request);
  }
  return Status(kFailed);
}

std::optional<ConnectAnswer> DecodeConnectAnswer(std::string_view message) {
  Reader r(message);
  ConnectAnswer answer;
  answer.status = r.U32();
  // An empty message reads as status 0, which equals kOk, but the failed read is sticky and AtEnd
  // then refuses it.
  if (answer.status == kOk) answer.wmi_namespace = r.Text();
  if (!r.AtEnd()) return std::nullopt;
  return answer;
}

std::optional<ClassAnswer> DecodeClassAnswer(std::string_view message) {
  Reader r(message);
  ClassAnswer answer;
  answer.status = r.U32();
  if (answer.status == kOk) answer.cls = ReadClass(r);
  if (!r.AtEnd()) return std::nullopt;
  return answer;
}

std::optional<QueryAnswer> DecodeQueryAnswer(std::string message) {
  Reader r(message);
  QueryAnswer answer;
  answer.status = r.U32();
  if (answer.status != kOk) {
    if (!r.AtEnd()) return std::nullopt;
    return answer;
  }
  answer.cls = ReadClass(r);
  answer.latency = std::chrono::milliseconds(r.U32());
  answer.failure = r.U32();
  answer.row_count = r.Count(4);
  // Must come before the row check, which needs the class for its width.
  if (!r.ok() || answer.cls == nullptr) return std::nullopt;
  // Every row is checked here, so reading them later cannot meet a damaged one.
  const std::size_t rows_at = r.position();
  for (std::uint32_t i = 0; i < answer.row_count && r.ok(); ++i) ReadRow(r, answer.cls->types.size(), nullptr);
  if (!r.AtEnd()) return std::nullopt;
  // Dropping the header makes the rows start at 0, where RowReader begins. The Reader views this
  // string, so its position is taken beforehand and it is not used again.
  message.erase(0, rows_at);
  answer.rows = std::move(message);
  return answer;
}

}  // namespace hv::sim::wire
