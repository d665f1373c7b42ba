// The leveled logger interface every service holds.
//
//   log.Info(txn, "collected %v guests", count);
//   log.Error(txn, "unableToFetchOS", "failed to read os; error %v", err);
//
// The level test comes first: a dropped record costs no formatting. The caller's
// source location is captured with the format text.
#pragma once

#include <memory>
#include "lib/util/source_location.h"
#include <string>
#include <string_view>

#include "lib/util/format.h"
#include "lib/util/io.h"

namespace hv::logger {

struct LogLevel {
  int order = 0;
  std::string_view name;   // six characters, blank padded: "INFO  "; empty = not set
  std::string_view value;  // the word in double quotes: "\"INFO\""
  bool operator==(const LogLevel& o) const { return order == o.order && name == o.name; }
};

inline constexpr LogLevel OFF{0, "OFF   ", "\"OFF\""};
inline constexpr LogLevel FATAL{10, "FATAL ", "\"FATAL\""};
inline constexpr LogLevel ERROR{20, "ERROR ", "\"ERROR\""};
inline constexpr LogLevel WARN{30, "WARN  ", "\"WARN\""};
inline constexpr LogLevel INFO{40, "INFO  ", "\"INFO\""};
inline constexpr LogLevel DEBUG{50, "DEBUG ", "\"DEBUG\""};
inline constexpr LogLevel TRACE{60, "TRACE ", "\"TRACE\""};

// A format text together with the location of the code that supplied it.
struct LocatedFormat {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  LocatedFormat(const S& text, hv::SourceLocation where = hv::SourceLocation::current())  // NOLINT
      : format(text), location(where) {}
  std::string_view format;
  hv::SourceLocation location;
};

class Log {
 public:
  virtual ~Log() = default;

  // True when a record of this level would be written.
  virtual bool Enabled(const LogLevel& level) const = 0;
  // Writes one finished record.
  virtual void Emit(const LogLevel& level, std::string_view transaction_id, std::string_view message,
                    const hv::SourceLocation& where) = 0;
  // Replaces the destination; a writer handed in is never closed by the logger.
  virtual void SetWriter(std::shared_ptr<io::Writer> writer) = 0;

  template <class... A>
  void Trace(std::string_view txn, LocatedFormat f, const A&... args) { Plain(TRACE, txn, f, args...); }
  template <class... A>
  void Debug(std::string_view txn, LocatedFormat f, const A&... args) { Plain(DEBUG, txn, f, args...); }
  template <class... A>
  void Info(std::string_view txn, LocatedFormat f, const A&... args) { Plain(INFO, txn, f, args...); }
  template <class... A>
  void Warn(std::string_view txn, LocatedFormat f, const A&... args) { Plain(WARN, txn, f, args...); }
  // The error code is joined to the format with one blank and takes part in formatting.
  template <class... A>
  void Error(std::string_view txn, std::string_view code, LocatedFormat f, const A&... args) {
    Coded(ERROR, txn, code, f, args...);
  }
  // Writes a FATAL record and returns; it never ends the process.
  template <class... A>
  void Fatal(std::string_view txn, std::string_view code, LocatedFormat f, const A&... args) {
    Coded(FATAL, txn, code, f, args...);
  }

 private:
  template <class... A>
  void Plain(const LogLevel& level, std::string_view txn, const LocatedFormat& f, const A&... args) {
    if (!Enabled(level)) return;
    Emit(level, txn, Sprintf(f.format, args...), f.location);
  }
  template <class... A>
  void Coded(const LogLevel& level, std::string_view txn, std::string_view code, const LocatedFormat& f,
             const A&... args) {
    if (!Enabled(level)) return;
    std::string joined;
    joined.reserve(code.size() + 1 + f.format.size());
    joined.append(code).append(" ").append(f.format);
    Emit(level, txn, Sprintf(joined, args...), f.location);
  }
};

}  // namespace hv::logger
