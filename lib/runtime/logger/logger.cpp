/*
 * Builds log records as single text lines, hands each to the logger's current writer, and keeps
 * the loggers of the process in one map by name. Create and GetViaName look a name up under the
 * registry lock and construct a Logger when it may be made; the constructor fills in defaults and
 * opens the destination. After that, Emit formats the record, takes a shared copy of the writer
 * and writes with neither of the logger's mutexes held. Replacing a writer takes writer_mu_ first,
 * then writer_ptr_mu_ just for the swap.
 */
#include "lib/runtime/logger/logger.h"

#include <cstdio>
#include <map>

#include "lib/runtime/logger/rotating_file.h"
#include "lib/runtime/logger/utc_time.h"
#include "lib/runtime/util/process.h"
#include "lib/util/format.h"

namespace hv::logger {
namespace {

constexpr int kDefaultMaxSizeMb = 20;
constexpr int kDefaultMaxAgeDays = 30;
constexpr int kDefaultMaxBackups = 5;
constexpr std::string_view kDiscardLoggerName = "Discard-Logger";

// Standard output or error; one fwrite and a flush per record, never closed.
class StdStreamWriter final : public io::Writer {
 public:
  explicit StdStreamWriter(std::FILE* stream) : stream_(stream) {}
  Error Write(std::string_view data) override {
    // With an element size of 1 the result counts bytes, so a short write shows as a mismatch;
    // empty data gives 0 == 0 and succeeds.
    const std::size_t n = std::fwrite(data.data(), 1, data.size(), stream_);
    std::fflush(stream_);
    if (n != data.size()) return Error("failed to write to the standard stream");
    return Error();
  }

 private:
  std::FILE* stream_;
};

class DiscardWriter final : public io::Writer {
 public:
  Error Write(std::string_view) override { return Error(); }
};

// Relies on the orders running without a gap from FILE (1) to DISCARD (4). A default Destination
// has order 0 and so fails.
bool ValidDestination(const Destination& d) { return d.order >= FILE.order && d.order <= DISCARD.order; }

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// The process-wide registry, made on first use with the "Discard-Logger" in it.
struct Registry {
  Registry() {
    Config discard;
    discard.Name = std::string(kDiscardLoggerName);
    discard.Destination = DISCARD;
    discard.LogFormat = "Text";
    // Constructed directly, not through Create, which would enter TheRegistry again while its
    // static is still being initialised.
    auto made = std::make_shared<Logger>(std::move(discard));
    loggers.emplace(made->config().Name, std::move(made));
  }
  // Guards loggers and stays held while a missing logger is constructed, so two threads cannot
  // both make one name. It is not recursive: a Logger constructor must not call Create or
  // GetViaName.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Logger>, std::less<>> loggers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

LoggerNotFound::LoggerNotFound(const std::string& name)
    : std::logic_error(Sprintf("logger with Name: %s does not exist", name)) {}

Logger::Logger(Config config) : config_(std::move(config)) {
  const std::string process = runtime::ProcessName();
  if (config_.LogFormat.empty()) config_.LogFormat = "Text";
  if (config_.Name.empty()) config_.Name = process;
  if (config_.Filler.empty()) config_.Filler.assign(1, '-');  // assign(): avoids a g++ 12 -O3 false -Wrestrict
  // Needs the Filler default set just above, since that text stands in for an unreadable host
  // name.
  host_ = runtime::Hostname(config_.Filler);
  if (config_.ServiceName.empty()) config_.ServiceName = process;
  // Tests the name, not the order: OFF has order 0 just like an unset level, and must stay OFF
  // instead of turning into INFO.
  level_ = config_.LogLevel.name.empty() ? INFO : config_.LogLevel;
  // An unset or unknown destination means FILE, also for the writer opened here.
  if (!ValidDestination(config_.Destination)) config_.Destination = FILE;
  // Comes last because it reads the defaulted Destination and Name, the latter for the default
  // file name.
  SetOutput();
}

// With INFO (40) a WARN record (30) passes and a DEBUG record (50) does not; OFF (0) rejects even
// FATAL (10).
bool Logger::Enabled(const LogLevel& level) const { return level_.order >= level.order; }

void Logger::Emit(const LogLevel& level, std::string_view transaction_id, std::string_view message,
                  const hv::SourceLocation& where) {
  const std::string record = Record(level, transaction_id, message, where);
  // A snapshot: a writer replaced meanwhile stays alive until this write is done.
  const std::shared_ptr<io::Writer> writer = CurrentWriter();
  if (writer) (void)writer->Write(record);  // a failed write loses the record, by design
}

std::string Logger::Record(const LogLevel& level, std::string_view transaction_id, std::string_view message,
                           const hv::SourceLocation& where) const {
  std::string record;
  record.reserve(96 + host_.size() + config_.ServiceName.size() + transaction_id.size() + message.size());
  AppendTextRecord(record, now_(), host_, config_.ServiceName, transaction_id, where, level, message);
  return record;
}

std::shared_ptr<io::Writer> Logger::CurrentWriter() const {
  std::lock_guard lock(writer_ptr_mu_);
  return writer_;
}

void Logger::InstallWriter(std::shared_ptr<io::Writer> writer) {
  {
    std::lock_guard lock(writer_ptr_mu_);
    // The parameter now holds the old writer. Installing null is allowed: Emit then skips the
    // write.
    writer_.swap(writer);
  }
  writer.reset();  // the old writer, released (maybe closed) outside the lock
}

void Logger::SetWriter(std::shared_ptr<io::Writer> writer) {
  // Held until the old writer is released, so replacements run one after another; Emit needs only
  // writer_ptr_mu_ and is not held up by a slow close.
  std::lock_guard lock(writer_mu_);
  InstallWriter(std::move(writer));
}

void Logger::SetOutput() {
  std::lock_guard lock(writer_mu_);
  std::shared_ptr<io::Writer> writer;
  switch (config_.Destination.order) {
    case STDOUT.order:
      writer = std::make_shared<StdStreamWriter>(stdout);
      break;
    case STDERR.order:
      writer = std::make_shared<StdStreamWriter>(stderr);
      break;
    case FILE.order: {
      if (config_.MaxSize <= 0) config_.MaxSize = kDefaultMaxSizeMb;
      if (config_.MaxBackups <= 0) config_.MaxBackups = kDefaultMaxBackups;
      if (config_.MaxAge <= 0) config_.MaxAge = kDefaultMaxAgeDays;
      RotatingFileOptions options;
      options.filename = FileNameLocked();
      // Widened before multiplying: 20 gives 20,971,520 bytes, while 2048 would already overflow a
      // 32-bit int.
      options.max_bytes = static_cast<std::uint64_t>(config_.MaxSize) * 1024 * 1024;
      options.max_backups = config_.MaxBackups;
      options.max_age_days = config_.MaxAge;
      options.compress = true;
      writer = std::make_shared<RotatingFile>(std::move(options));
      break;
    }
    // Reached only for DISCARD, as the constructor has turned invalid orders into FILE.
    default:
      writer = std::make_shared<DiscardWriter>();
      break;
  }
  InstallWriter(std::move(writer));
}

// The caller holds writer_mu_. Writing the path back lets config() report the file in use.
std::string Logger::FileNameLocked() {
  if (config_.FileName.empty()) {
    config_.FileName = DefaultFileName(config_, runtime::ProcessName(), runtime::InvocationPath());
  }
  return config_.FileName;
}

std::string DefaultFileName(const Config& config, std::string_view process_name, std::string_view folder) {
  if (!config.FileName.empty()) return config.FileName;
  const std::string_view name = config.Name.empty() ? process_name : std::string_view(config.Name);
  std::string base(process_name);
  // Names are compared before blanks are removed. Process "plugin" with Name "My Agent" gives
  // "plugin-MyAgent.log"; with Name "plugin" it gives "plugin.log".
  if (name != process_name) base.append("-").append(RemoveBlanks(name));
  base.append(".log");
  return runtime::JoinPath(folder, base);
}

void AppendLocation(std::string& out, std::string_view file, unsigned line) {
  if (file.empty()) {
    out.append("????:0:");
    return;
  }
  const auto last = file.find_last_of("/\\");
  if (last == std::string_view::npos) {
    out.append(file);  // a single element: the whole path
  } else {
    // For "/a.cpp" last is 0 and last - 1 would wrap around, finding the same slash again and
    // yielding "a.cpp/a.cpp"; the test keeps the directory empty. For "src/logger/log.cpp" before
    // is 3, start is 4, and the result is "logger/log.cpp".
    const auto before = last == 0 ? std::string_view::npos : file.find_last_of("/\\", last - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    out.append(file.substr(start, last - start)).push_back('/');
    out.append(file.substr(last + 1));
  }
  out.push_back(':');
  out.append(std::to_string(line));
  out.push_back(':');
}

void AppendTextRecord(std::string& out, std::chrono::system_clock::time_point when, std::string_view host,
                      std::string_view service, std::string_view transaction_id, const hv::SourceLocation& where,
                      const LogLevel& level, std::string_view message) {
  AppendRecordTime(out, when);
  out.push_back(' ');
  out.append(host).push_back(' ');
  out.append(service).push_back(' ');
  out.append(transaction_id).push_back(' ');
  AppendLocation(out, where.file_name() != nullptr ? where.file_name() : "", where.line());
  out.push_back(' ');
  out.append(level.name).push_back(' ');
  out.append(message);
  // The empty test must come first, since back() on an empty view is undefined.
  if (message.empty() || message.back() != '\n') out.push_back('\n');
}

std::pair<std::shared_ptr<Log>, Error> Create(Config config) {
  const std::string process = runtime::ProcessName();
  if (config.LogFormat.empty()) config.LogFormat = "Text";
  // Defaulted before the lookup, so an unnamed config collides with a logger already registered
  // under the process name.
  if (config.Name.empty()) config.Name = process;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  if (auto it = registry.loggers.find(config.Name); it != registry.loggers.end()) {
    // The file in the error is derived from the rejected config, not from the logger being
    // returned.
    return {it->second, Errorf("LoggerAlreadyInitialized for name :: %s and File :: %s", config.Name,
                               DefaultFileName(config, process, runtime::InvocationPath()))};
  }
  auto made = std::make_shared<Logger>(std::move(config));
  // The key comes from the logger's own copy, because config has been moved from.
  registry.loggers.emplace(made->config().Name, made);
  return {made, Error()};
}

std::shared_ptr<Log> Get() { return GetViaName(""); }

std::shared_ptr<Log> GetViaName(std::string_view name) {
  const std::string process = runtime::ProcessName();
  const std::string wanted = name.empty() ? process : std::string(name);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  if (auto it = registry.loggers.find(wanted); it != registry.loggers.end()) return it->second;
  // Only the process name may be made on demand. Once that has happened, a Create under the same
  // name returns this default logger with an error, so a configured one must be created first.
  if (wanted != process) throw LoggerNotFound(wanted);
  // An empty Config takes the process name as its Name, matching the key, and logs at INFO to the
  // default file.
  auto made = std::make_shared<Logger>(Config{});
  registry.loggers.emplace(wanted, made);
  return made;
}

}  // namespace hv::logger
