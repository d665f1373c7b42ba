#include "src/infrastructure/logger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>

#include "lib/namedpipes/namedpipes.h"
#include "lib/runtime/logger/logger.h"
#include "lib/util/fatal.h"
#include "lib/util/format.h"

namespace hv::infrastructure {
namespace {

// Holds the log pipe connection so that writes and the final close never race on a
// half-destroyed connection.
class PipeWriter final : public io::Writer {
 public:
  explicit PipeWriter(std::unique_ptr<namedpipes::Conn> conn) : conn_(std::move(conn)) {}
  Error Write(std::string_view data) override { return conn_->Write(data); }
  Error Close() { return conn_->Close(); }

 private:
  std::unique_ptr<namedpipes::Conn> conn_;
};

}  // namespace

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
  if (err) return err;

  auto conn = namedpipes::GetPipeClient()->DialPipe(cfg.LogPipe, std::chrono::seconds(cfg.ConnectionTimeout));
  if (!conn) return Errorf("failed to connect to log pipe - %s", conn.error());

  auto writer = std::make_shared<PipeWriter>(std::move(conn).value());
  log->SetWriter(writer);

  // The registration lives as long as the process: the pipe is closed when ctx ends.
  static context::CallbackRegistration closer;
  closer = ctx.OnCancel([writer] {
    if (Error close_err = writer->Close()) FatalLine(close_err.Text());
  });
  return log;
}

}  // namespace hv::infrastructure
