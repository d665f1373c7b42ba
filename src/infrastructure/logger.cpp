#include "src/infrastructure/logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>

#include "lib/namedpipes/namedpipes.h"
#include "lib/runtime/logger/logger.h"
#include "lib/runtime/logger/queued_writer.h"
#include "lib/util/fatal.h"
#include "lib/util/format.h"

namespace hv::infrastructure {
namespace {

// The log pipe connection as the queue's sink. A failure to close it ends the process.
class PipeSink final : public logger::QueueSink {
 public:
  explicit PipeSink(std::unique_ptr<namedpipes::Conn> conn) : conn_(std::move(conn)) {}
  Error Write(std::string_view data) override { return conn_->Write(data); }
  Error Close() override {
    Error err = conn_->Close();
    if (!err.ok()) FatalLine(err.Text());
    return err;
  }
  void SetWriteDeadline(std::chrono::steady_clock::time_point deadline) override {
    (void)conn_->SetWriteDeadline(deadline);
  }

 private:
  std::unique_ptr<namedpipes::Conn> conn_;
};

// The WARN record that reports records dropped while the agent did not read the log pipe.
logger::QueuedWriter::DropNotice MakeDropNotice(const std::shared_ptr<logger::Log>& log) {
  std::weak_ptr<logger::Logger> weak = std::dynamic_pointer_cast<logger::Logger>(log);
  return [weak](std::uint64_t dropped) {
    const std::shared_ptr<logger::Logger> logger = weak.lock();
    if (!logger) return std::string();
    return logger->Record(logger::WARN, "", Sprintf(std::string(kDroppedRecordsFormat), dropped),
                          hv::SourceLocation::current());
  };
}

}  // namespace

std::shared_ptr<logger::QueuedWriter> QueueRecordsTo(const std::shared_ptr<logger::Log>& log,
                                                     std::unique_ptr<namedpipes::Conn> conn) {
  auto queue = std::make_shared<logger::QueuedWriter>(std::make_shared<PipeSink>(std::move(conn)),
                                                      logger::QueueLimits{}, MakeDropNotice(log));
  log->SetWriter(queue);
  return queue;
}

logger::LogLevel logLevel(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper == "INFO") return logger::INFO;
  if (upper == "WARN") return logger::WARN;
  if (upper == "ERROR") return logger::ERROR;
  if (upper == "TRACE") return logger::TRACE;
  return logger::DEBUG;
}

Result<std::shared_ptr<logger::Log>> GetLogger(const context::Context& ctx, const config::Config& cfg) {
  logger::Config log_cfg;
  log_cfg.ServiceName = std::string(kServiceName);
  log_cfg.LogLevel = logLevel(cfg.LogLevel);
  log_cfg.Destination = logger::STDERR;
  auto [log, err] = logger::Create(std::move(log_cfg));
  HV_RETURN_IF_ERROR(err);

  // No name is no pipe: say which argument is missing rather than what the system makes of "".
  if (cfg.LogPipe.empty()) {
    return Errorf("failed to connect to log pipe - %s",
                  "no log pipe name: the fifth argument (LOG-PIPE) is missing or empty; see --help");
  }
  auto conn = namedpipes::GetPipeClient()->DialPipe(cfg.LogPipe, std::chrono::seconds(cfg.ConnectionTimeout));
  if (!conn.ok()) return Errorf("failed to connect to log pipe - %s", conn.error());

  // Records go through a bounded queue, so that an agent that stops reading never blocks the
  // request thread or a broadcaster.
  auto queue = QueueRecordsTo(log, std::move(conn).value());
  // Records still queued when the process ends get the exit path's bounded flush. When the
  // context has already ended (the normal stop) the queue is closed, and its writer thread
  // is joined as well, within that same deadline; otherwise (the fatal path) it is left to
  // the end of the process.
  AddExitFlush([queue](std::chrono::steady_clock::time_point deadline) {
    queue->Flush(deadline);
    (void)queue->Join(deadline);
  });

  // The registration lives as long as the process: when ctx ends the queue writes what it
  // holds for at most kLogPipeCloseGrace, then closes the pipe.
  static context::CallbackRegistration closer;
  closer = ctx.OnCancel([queue] { queue->Close(kLogPipeCloseGrace); });
  return log;
}

}  // namespace hv::infrastructure
