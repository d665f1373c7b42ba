// The plugin's structured logger: leveled Text records written to one destination
// (standard output, standard error, a rotating file, or nowhere), kept in a process-wide
// registry by name.
//
//   auto [log, err] = hv::logger::Create(config);   // err set when the name is taken
//   hv::logger::Get()->Info(txn, "started");        // the logger of the process name
//
// Record layout (one line, one write call):
//   2026/01/21 08:20:28.123456 HOST SERVICE TXN dir/file.cpp:42: INFO   message\n
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include "lib/util/source_location.h"
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::logger {

struct Destination {
  int order = 0;
  std::string_view value;  // the word in double quotes: "\"FILE\""
  bool operator==(const Destination& o) const { return order == o.order; }
};

inline constexpr Destination FILE{1, "\"FILE\""};
inline constexpr Destination STDOUT{2, "\"STDOUT\""};
inline constexpr Destination STDERR{3, "\"STDERR\""};
inline constexpr Destination DISCARD{4, "\"DISCARD\""};

// A logger's settings; the logger keeps its own copy and writes the defaults into it.
// (JSON keys in comments.)
struct Config {
  std::string Name;                // "name": registry name; default the process name
  std::string FileName;            // "filename": file for FILE; default see DefaultFileName
  int MaxSize = 0;                 // "maxsize": megabytes before rotation; <= 0 means 20
  int MaxAge = 0;                  // "maxage": days to keep rotated files; <= 0 means 30
  int MaxBackups = 0;              // "maxbackups": rotated files kept; <= 0 means 5
  std::string ServiceName;         // "servicename": service column; default the process name
  std::string ServiceVersion;      // "serviceversion"
  std::string ServiceOwner;        // "serviceowner"
  std::string CommitSHA;           // "commitid"
  std::string BuildNumber;         // "buildnumber"
  std::string BuildVersion;        // "buildversion"
  std::string CurrentEnvironment;  // "environment"
  std::string Filler;              // "filler": host name when it cannot be read; default "-"
  logger::LogLevel LogLevel;       // "logLevel": threshold; empty name means INFO
  logger::Destination Destination; // "destination": order outside 1..4 means FILE
  std::string LogFormat;           // "format": empty means "Text" (the only layout)
  // Extra frames to skip when a runtime locates the caller by walking the stack. Here the
  // caller's location is captured at the call site by LocatedFormat (log.h), so the
  // written location is always the code that called the Log method and this value is
  // kept only for configuration compatibility.
  int RelativeCallDepth = 0;
};

// The unrecoverable fault of GetViaName for a name that is neither registered nor the
// process name; what() is "logger with Name: <name> does not exist".
class LoggerNotFound : public std::logic_error {
 public:
  explicit LoggerNotFound(const std::string& name);
};

// The logger behind Log. Made only by Create / GetViaName.
class Logger final : public Log {
 public:
  // Applies the defaults to config (writing them back) and opens the destination.
  explicit Logger(Config config);

  bool Enabled(const LogLevel& level) const override;
  void Emit(const LogLevel& level, std::string_view transaction_id, std::string_view message,
            const hv::SourceLocation& where) override;
  // The Text record Emit would write now, without writing it.
  std::string Record(const LogLevel& level, std::string_view transaction_id, std::string_view message,
                     const hv::SourceLocation& where) const;
  // The writer is used as handed in and never closed by the logger. A writer the logger
  // opened itself (the rotating file) is closed once the last record being written to it
  // is done.
  void SetWriter(std::shared_ptr<io::Writer> writer) override;

  const Config& config() const { return config_; }
  const std::string& host() const { return host_; }
  // The clock of record time stamps (tests); the system clock by default.
  void SetClockForTest(std::chrono::system_clock::time_point (*now)()) { now_ = now; }

 private:
  // Opens the writer of the configured destination and installs it.
  void SetOutput();
  // The default file path, written back into config_.FileName.
  std::string FileNameLocked();

  Config config_;
  std::string host_;
  LogLevel level_;
  // Takes the writer for one record; a writer replaced meanwhile stays alive until the
  // records already holding it are written.
  std::shared_ptr<io::Writer> CurrentWriter() const;
  // Installs writer; the old one is released outside the lock (closing a file may be slow).
  void InstallWriter(std::shared_ptr<io::Writer> writer);

  std::mutex writer_mu_;                 // serialises writer replacement (SetWriter, SetOutput)
  mutable std::mutex writer_ptr_mu_;     // guards writer_ itself: held only to copy or swap it
  std::shared_ptr<io::Writer> writer_;
  std::chrono::system_clock::time_point (*now_)() = &std::chrono::system_clock::now;
};

// Makes, registers and returns a logger. When a logger is already registered under the
// (defaulted) name, that logger is returned together with the error
// "LoggerAlreadyInitialized for name :: <name> and File :: <file name>" and nothing changes.
std::pair<std::shared_ptr<Log>, Error> Create(Config config);
// The logger registered under the process name, made with an empty Config when missing.
std::shared_ptr<Log> Get();
// The logger registered under name (empty = the process name). The process name is made on
// first use; any other unknown name throws LoggerNotFound.
std::shared_ptr<Log> GetViaName(std::string_view name);

// The default log file of a Config: FileName when set; else process_name, then "-" and
// Name without blanks when Name differs from process_name, then ".log", inside folder.
std::string DefaultFileName(const Config& config, std::string_view process_name, std::string_view folder);

// Appends one Text record: "<UTC time> <host> <service> <txn> <location> <level> <message>"
// with a line feed added when the message does not end with one.
void AppendTextRecord(std::string& out, std::chrono::system_clock::time_point when, std::string_view host,
                      std::string_view service, std::string_view transaction_id, const hv::SourceLocation& where,
                      const LogLevel& level, std::string_view message);
// Appends "<dir>/<file>:<line>:" from the last two elements of file (split at "/" or "\"),
// or "????:0:" when the file is unknown.
void AppendLocation(std::string& out, std::string_view file, unsigned line);

}  // namespace hv::logger
