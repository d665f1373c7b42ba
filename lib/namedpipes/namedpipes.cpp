/*
 * Hands out the pipe server and client of one platform implementation, and builds and classifies
 * the errors they share. The choice made by the first getter call serves all later ones. The
 * deadline wrappers keep a reference to a connection that must outlive them, and check the clock
 * themselves before passing a call on. The kind tests go by an error's detail object, not its OS
 * code.
 */
#include "lib/namedpipes/namedpipes.h"

#include <mutex>

#include "lib/namedpipes/platform.h"

namespace hv::namedpipes {
namespace {

const detail::Implementation& Chosen() {
  static std::once_flag once;
  static detail::Implementation impl;
  // Threads racing on the first call wait here until impl is assigned, so none reads it half
  // filled.
  std::call_once(once, [] { impl = detail::ChooseImplementation(); });
  return impl;
}

template <class D>
bool Is(const Error& err) {
  return err.As<D>() != nullptr;
}

}  // namespace

PipeConfig InputPipeConfig() { return PipeConfig{}; }

DeadlineReader::DeadlineReader(Conn& conn, Deadline deadline) : conn_(conn), deadline_(deadline) {
  (void)conn_.SetReadDeadline(deadline_);
}

void DeadlineReader::SetDeadline(Deadline deadline) {
  deadline_ = deadline;
  (void)conn_.SetReadDeadline(deadline_);
}

Result<std::size_t> DeadlineReader::Read(std::span<char> buffer) {
  if (Clock::now() >= deadline_) return ErrTimeout();
  return conn_.Read(buffer);
}

DeadlineWriter::DeadlineWriter(Conn& conn, Clock::duration limit) : conn_(conn), limit_(limit) {}

Error DeadlineWriter::Write(std::string_view data) {
  // Only the first Write starts the clock; later ones share what is left. With a limit of 5 s, a
  // Write made 4 s after the first has 1 s.
  if (deadline_ == kNoDeadline) {
    deadline_ = Clock::now() + limit_;
    (void)conn_.SetWriteDeadline(deadline_);
  }
  if (Clock::now() >= deadline_) return ErrTimeout();
  return conn_.Write(data);
}

std::shared_ptr<PipeServer> GetPipeServer() { return Chosen().server; }
std::shared_ptr<PipeClient> GetPipeClient() { return Chosen().client; }
std::string_view ImplementationName() { return Chosen().name; }

bool PathError::Timeout() const { return IsTimeout(Err); }

Error ErrTimeout() { return Error(std::make_shared<TimeoutError>()); }
Error ErrFileClosed() { return Error(std::make_shared<FileClosedError>()); }
Error ErrPipeListenerClosed() { return Error(std::make_shared<ListenerClosedError>()); }
Error ErrPipeWriteClosed() { return Error(std::make_shared<WriteClosedError>()); }

Error MakePathError(std::string op, std::string path, Error cause) {
  // Taken before cause is moved from, so that the wrapping error carries the same OS code.
  const OsCode code = cause.code();
  return Error(std::make_shared<PathError>(std::move(op), std::move(path), std::move(cause)), code);
}

Error MakePipeError(std::string msg, bool timeout, OsCode os_code) {
  return Error(std::make_shared<PipeError>(std::move(msg), timeout), os_code);
}

bool IsTimeout(const Error& err) {
  const auto* net = err.As<NetErrorDetail>();
  return net != nullptr && net->Timeout();
}

bool IsFileClosed(const Error& err) { return Is<FileClosedError>(err); }

bool IsListenerClosed(const Error& err) {
  if (Is<ListenerClosedError>(err)) return true;
  const auto* pipe = err.As<PipeError>();
  // PipeError also stands for time-outs, so the type alone is not enough and the text decides.
  return pipe != nullptr && pipe->Text() == kFallbackPipeClosedText;
}

bool IsClosed(const Error& err) { return IsFileClosed(err) || IsListenerClosed(err); }

const PathError* AsPathError(const Error& err) { return err.As<PathError>(); }

}  // namespace hv::namedpipes
