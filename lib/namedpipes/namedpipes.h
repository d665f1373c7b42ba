// Local named-pipe transport: a pipe server that creates a pipe and accepts client
// connections, and a pipe client that connects to a pipe another process serves.
//
// Connections are byte streams (hv::io::ReadWriteCloser) with local/remote address and
// optional read and write deadlines. Read returns 0 at end of stream, never an error code.
//
// Implementations, chosen by the build and, on Windows, once per process:
//   Windows  primary  (overlapped I/O + one process-wide I/O completion port), or
//            fallback (overlapped I/O with one event per operation) when kernel32.dll does
//            not export CancelIoEx, or when HV_PIPES_FORCE_FALLBACK=1 is set at the first use.
//   POSIX    Unix-domain stream sockets. A name beginning with \\.\pipe\ names the socket
//            <dir>/<rest of the name> (<dir> = $XDG_RUNTIME_DIR, else /tmp); any other name is
//            used as a socket path as it stands.
//
// Listener and connection objects are safe to Close from another thread while Accept, Read or
// Write wait; Read and Write may run on different threads at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::namedpipes {

// ---------------------------------------------------------------------------------------------
// Configuration

struct PipeConfig {
  // A security descriptor in SDDL form; empty = the system's default security for pipes.
  std::string SecurityDescriptor;
  // false = byte mode.
  bool MessageMode = false;
  // 0 lets the system choose.
  std::int32_t InputBufferSize = 0;
  std::int32_t OutputBufferSize = 0;
};

// The configuration of the plugin's input pipe: always the empty one (the system's default
// security for pipes, byte mode, system-chosen buffer sizes). The configuration key
// enableSecDescOnNamedPipe has no influence on it.
PipeConfig InputPipeConfig();

// Deadlines are points on the steady clock; a default-constructed point (Deadline{}) means
// "no deadline".
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline{};

// ---------------------------------------------------------------------------------------------
// Addresses, connections, listeners

struct PipeAddr {
  std::string path;
  std::string Network() const { return "pipe"; }
  std::string String() const { return path; }
};

class Conn : public hv::io::ReadWriteCloser {
 public:
  // Read/Write/Close come from ReadWriteCloser. Close of a connection always succeeds and may
  // be called more than once; operations after Close fail with a closed-kind error.
  virtual PipeAddr LocalAddr() const = 0;
  virtual PipeAddr RemoteAddr() const = 0;
  // Both deadlines.
  virtual Error SetDeadline(Deadline t) = 0;
  virtual Error SetReadDeadline(Deadline t) = 0;
  virtual Error SetWriteDeadline(Deadline t) = 0;
  // Where the transport can end one direction alone (POSIX sockets): the peer reads the end
  // of the stream after what was written, while this side may still read. Elsewhere it does
  // nothing and succeeds; the end then comes with Close.
  virtual Error ShutdownWrite() { return Error(); }
};

// A message-mode connection of the Windows primary implementation (reach it with
// dynamic_cast<MessageConn*>). A zero-length Write sends nothing; CloseWrite sends the
// zero-length message that the peer reads as end of stream.
class MessageConn : public Conn {
 public:
  virtual Error CloseWrite() = 0;
};

// Reading a connection within a time limit, the same on every implementation: the read
// deadline is set once, a read still waiting at the deadline ends with a time-out error, and a
// read started after it fails at once with "i/o timeout" (the fallback implementation alone
// would take a deadline in the past as none). A peer that sends nothing and one that trickles
// a byte at a time are cut off alike.
class DeadlineReader final : public io::Reader {
 public:
  DeadlineReader(Conn& conn, Deadline deadline);
  Result<std::size_t> Read(std::span<char> buffer) override;
  // Moves the deadline (the connection's read deadline with it).
  void SetDeadline(Deadline deadline);

 private:
  Conn& conn_;
  Deadline deadline_;
};

// Writing a connection within a time limit that starts at the first Write, with the same
// guarantees: a peer that does not take what is written cannot hold the writer longer.
class DeadlineWriter final : public io::Writer {
 public:
  DeadlineWriter(Conn& conn, Clock::duration limit);
  Error Write(std::string_view data) override;

 private:
  Conn& conn_;
  Clock::duration limit_;
  Deadline deadline_ = kNoDeadline;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next client. After Close (or when Close interrupts the wait) it fails with
  // a closed-kind error (IsClosed).
  virtual Result<std::unique_ptr<Conn>> Accept() = 0;
  // Stops accepting and releases the pipe; calling it twice is harmless.
  virtual Error Close() = 0;
  virtual PipeAddr Addr() const = 0;
};

class PipeServer {
 public:
  virtual ~PipeServer() = default;
  virtual Result<std::unique_ptr<Listener>> CreatePipe(std::string_view path,
                                                        const PipeConfig& config = {}) = 0;
};

class PipeClient {
 public:
  virtual ~PipeClient() = default;
  // Connects to a pipe. timeout = nullopt waits as long as the system default allows for a
  // busy pipe. A busy pipe is waited for up to the time-out ("i/o timeout" after it). A name
  // nobody serves fails at once (fallback implementation: polled until it appears or the
  // time-out passes).
  virtual Result<std::unique_ptr<Conn>> DialPipe(std::string_view path,
                                                  std::optional<std::chrono::milliseconds> timeout) = 0;
};

// The process-wide server and client of the chosen implementation (the choice is made once,
// at the first call of either).
std::shared_ptr<PipeServer> GetPipeServer();
std::shared_ptr<PipeClient> GetPipeClient();

// Which implementation this process uses: "posix", "primary" or "fallback". Makes the choice
// if it has not been made yet.
std::string_view ImplementationName();

// ---------------------------------------------------------------------------------------------
// Errors. Every error of this facility is an hv::Error; the details below recover its kind.

// Base of the errors that know whether they are a time-out, so that callers can tell a
// deadline that passed from a broken pipe.
class NetErrorDetail : public ErrorDetail {
 public:
  virtual bool Timeout() const { return false; }
  virtual bool Temporary() const { return false; }
};

// "i/o timeout": a deadline passed, or a connect timed out waiting for a busy pipe.
class TimeoutError final : public NetErrorDetail {
 public:
  std::string Text() const override { return "i/o timeout"; }
  bool Timeout() const override { return true; }
  bool Temporary() const override { return true; }
};

// "file has already been closed": an operation on, or completed after, a closed connection.
class FileClosedError final : public NetErrorDetail {
 public:
  std::string Text() const override { return "file has already been closed"; }
};

// "use of closed network connection": accept on a closed listener, or a pending accept
// interrupted by closing.
class ListenerClosedError final : public NetErrorDetail {
 public:
  std::string Text() const override { return "use of closed network connection"; }
};

// "pipe has been closed for write": message mode, write or second CloseWrite after CloseWrite.
class WriteClosedError final : public NetErrorDetail {
 public:
  std::string Text() const override { return "pipe has been closed for write"; }
};

// "message readmode pipes not supported" (wrapped in a PathError with operation "open").
class MessageReadModeError final : public NetErrorDetail {
 public:
  std::string Text() const override { return "message readmode pipes not supported"; }
};

// "<Op> <Path>: <cause>", e.g. "open \\.\pipe\x: The system cannot find the file specified."
// The OS code of the cause travels on the Error that holds it.
class PathError final : public NetErrorDetail {
 public:
  PathError(std::string op, std::string path, Error err)
      : Op(std::move(op)), Path(std::move(path)), Err(std::move(err)) {}
  std::string Text() const override { return Op + " " + Path + ": " + Err.Text(); }
  bool Timeout() const override;
  std::string Op;
  std::string Path;
  Error Err;
};

// "convert <Sddl>: <cause>": the SDDL text cannot be converted.
class SddlConversionError final : public NetErrorDetail {
 public:
  SddlConversionError(std::string sddl, Error err) : Sddl(std::move(sddl)), Err(std::move(err)) {}
  std::string Text() const override { return "convert " + Sddl + ": " + Err.Text(); }
  std::string Sddl;
  Error Err;
};

// The errors of the Windows fallback implementation: "Pipe has been closed.",
// "Timed out waiting for pipe '<path>' to come available", "Pipe IO timed out waiting for
// '<path>'", "Invalid pipe address '<path>'.". Temporary is always false.
class PipeError final : public NetErrorDetail {
 public:
  PipeError(std::string msg, bool timeout) : msg_(std::move(msg)), timeout_(timeout) {}
  std::string Text() const override { return msg_; }
  bool Timeout() const override { return timeout_; }

 private:
  std::string msg_;
  bool timeout_;
};

// Ready-made error values (os_code = 0 unless given).
Error ErrTimeout();
Error ErrFileClosed();
Error ErrPipeListenerClosed();
Error ErrPipeWriteClosed();
Error MakePathError(std::string op, std::string path, Error cause);
Error MakePipeError(std::string msg, bool timeout, OsCode os_code = {});
inline constexpr std::string_view kFallbackPipeClosedText = "Pipe has been closed.";

// Kind tests.
bool IsTimeout(const Error& err);        // any error whose detail reports Timeout()
bool IsFileClosed(const Error& err);     // "file has already been closed"
bool IsListenerClosed(const Error& err); // "use of closed network connection" or "Pipe has been closed."
// Either of the two above: the operation failed because this side closed the object.
bool IsClosed(const Error& err);
const PathError* AsPathError(const Error& err);

}  // namespace hv::namedpipes
