#include "lib/json/file_read.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/util/format.h"
#include "lib/util/posix/unique_fd.h"

namespace hv::json {
namespace {

FileContent Failed(const std::string& path, const char* op, int err) {
  FileContent out;
  out.op = op;
  out.failure = (err == ENOENT || err == ENOTDIR) ? ReadFailure::kNotFound
                : (err == EACCES || err == EPERM) ? ReadFailure::kPermissionDenied
                                                  : ReadFailure::kOther;
  out.reason = std::strerror(err);
  out.cause = Error(Sprintf("%s %s: %s", op, path, out.reason), OsCode::Errno(err));
  return out;
}

}  // namespace

FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO (or a device that waits for a peer) returns at once, so that
  // its type can be looked at before anything is read.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return Failed(path, "open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failed(path, "read", errno);
  if (!S_ISREG(st.st_mode)) return RefusedRead(path, "not a regular file");
  const std::string too_large = Sprintf("file larger than %d bytes", max_bytes);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return RefusedRead(path, too_large);
  // A regular file reads the same either way; the flag goes so that no file system is asked
  // to treat the reads as non-blocking.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Failed(path, "read", errno);
  FileContent out;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(path, "read", errno);
    }
    if (n == 0) break;
    if (out.data.size() + static_cast<std::size_t>(n) > max_bytes) return RefusedRead(path, too_large);  // it grew
    out.data.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace hv::json
