// What the simulated WMI provider's host process and its COM front end say to each other.
//
// The front end (sim/win32/wmi_provider.h, inside the program under test) sends one request
// at a time and waits for its answer; the host process (sim/wmi-server, hv-wmi-simhost.exe)
// holds the simulated host and evaluates the queries, as WMI's provider host process does on
// Windows. So the program's process holds only what a WMI client holds: the classes'
// descriptions and the rows delivered to it.
//
// Every message is a frame: a 4-byte little-endian length, then that many bytes. Texts are a
// 4-byte length and UTF-8 bytes; numbers are little-endian. A request is its kind (1 byte),
// the namespace and a text:
//   kConnect  the resource ConnectServer was given ("\\.\root\cimv2"); namespace unused
//   kQuery    the WQL text
//   kClass    the class name GetObject was given
// An answer begins with its status (an HRESULT, 4 bytes); a failed status ends it. After a
// good status:
//   kConnect  the namespace the resource names, as the host's queries take it
//   kClass    the class description
//   kQuery    the class description, the host's query latency (ms, 4 bytes), the failure
//             that reading the rows ends with (an HRESULT, 0 when none), the row count and
//             the rows; a row is its value count and (schema position, value) pairs
// The class description: name, host name, delay (ms, 4 bytes), hang (1 byte), property count
// and (name, CIM type 2 bytes, array 1 byte) per property. A value: its kind (1 byte), then
// nothing (null), 1 byte (boolean), 8 bytes (signed, unsigned, real) or a text, or a count
// and that many texts (arrays).
//
// Decoding checks every length against what is left and against the limits below, so a
// damaged message is refused (nullopt), never read past its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/wmi/client.h"
#include "sim/cim_type.h"

namespace hv::sim {

class Host;

namespace wire {

// The largest frames either side accepts.
inline constexpr std::uint32_t kMaxRequest = 1u << 20;
inline constexpr std::uint32_t kMaxAnswer = 512u << 20;

// The HRESULTs the answers carry (wbemcli.h, winerror.h).
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kFailed = 0x80041001;             // WBEM_E_FAILED
inline constexpr std::uint32_t kNotFound = 0x80041002;           // WBEM_E_NOT_FOUND
inline constexpr std::uint32_t kInvalidNamespace = 0x8004100E;   // WBEM_E_INVALID_NAMESPACE
inline constexpr std::uint32_t kInvalidClass = 0x80041010;       // WBEM_E_INVALID_CLASS
inline constexpr std::uint32_t kInvalidQuery = 0x80041017;       // WBEM_E_INVALID_QUERY
inline constexpr std::uint32_t kServerUnavailable = 0x800706BA;  // RPC_S_SERVER_UNAVAILABLE

enum class RequestKind : std::uint8_t { kConnect = 1, kQuery = 2, kClass = 3 };

struct Request {
  RequestKind kind = RequestKind::kQuery;
  std::string wmi_namespace;
  std::string text;
};

// A class as the front end's objects describe it.
struct ClassInfo {
  std::string name;
  std::string host_name;  // __SERVER
  wmi::Columns columns{{}};  // the schema's property names, in order
  std::vector<PropertyType> types;  // one per property
  std::chrono::milliseconds delay{0};
  bool hang = false;
};

struct ConnectAnswer {
  std::uint32_t status = kFailed;
  std::string wmi_namespace;
};

struct ClassAnswer {
  std::uint32_t status = kFailed;
  std::shared_ptr<const ClassInfo> cls;  // set when status is kOk
};

// A query's answer. The rows stay encoded until they are read (RowReader).
struct QueryAnswer {
  std::uint32_t status = kFailed;  // a query refused at once
  std::shared_ptr<const ClassInfo> cls;
  std::chrono::milliseconds latency{0};
  std::uint32_t failure = kOk;  // what reading ends with
  std::uint32_t row_count = 0;
  std::string rows;  // the encoded rows, checked when the answer was decoded
};

// The rows of a query answer, one at a time.
class RowReader {
 public:
  explicit RowReader(const QueryAnswer& answer) : answer_(answer) {}
  // The next row, one value per schema property (null where the row holds none); false at
  // the end or on a damaged row.
  bool Next(std::vector<wmi::Value>& values);
  std::uint32_t Left() const { return answer_.row_count - read_; }
  // Passes over up to n rows; the number passed.
  std::uint32_t Skip(std::uint32_t n);

 private:
  const QueryAnswer& answer_;
  std::size_t position_ = 0;
  std::uint32_t read_ = 0;
};

std::string EncodeRequest(const Request& request);
std::optional<Request> DecodeRequest(std::string_view message);

// The answer of the host process: the request evaluated over the host (or the host's load
// failure, answered as kFailed).
std::string Answer(const Result<std::shared_ptr<const Host>>& host, const Request& request);

std::optional<ConnectAnswer> DecodeConnectAnswer(std::string_view message);
std::optional<ClassAnswer> DecodeClassAnswer(std::string_view message);
std::optional<QueryAnswer> DecodeQueryAnswer(std::string message);

}  // namespace wire
}  // namespace hv::sim
