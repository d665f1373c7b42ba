#include "lib/json/file_read.h"

#include <cerrno>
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
  out.failure = (err == ENOENT || err == ENOTDIR) ? ReadFailure::kNotFound
                : (err == EACCES || err == EPERM) ? ReadFailure::kPermissionDenied
                                                  : ReadFailure::kOther;
  out.cause = Error(Sprintf("%s %s: %s", op, path, std::string_view(std::strerror(err))), OsCode::Errno(err));
  return out;
}

}  // namespace

FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failed(path, "open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failed(path, "read", errno);
  if (S_ISDIR(st.st_mode)) return Failed(path, "read", EISDIR);
  FileContent out;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(path, "read", errno);
    }
    if (n == 0) break;
    if (out.data.size() + static_cast<std::size_t>(n) > max_bytes) {
      out.data.clear();
      out.failure = ReadFailure::kOther;
      out.cause = Errorf("read %s: file larger than %d bytes", path, max_bytes);
      return out;
    }
    out.data.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace hv::json
