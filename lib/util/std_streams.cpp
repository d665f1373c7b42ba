/*
 * Wraps the C streams stdout and stderr as shared writers. A write holds the writer's mutex
 * through both fwrite and fflush, so texts from several threads do not mix, and after Close the
 * writer refuses further writes.
 */
#include "lib/util/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "lib/util/format.h"

namespace hv {
namespace {

class FileWriter final : public io::WriteCloser {
 public:
  FileWriter(std::FILE* file, const char* name) : file_(file), name_(name) {}

  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (closed_) return Errorf("write %s: file already closed", name_);
    // Empty data skips fwrite but still flushes the stream.
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
      const int code = errno;
      return Error(Sprintf("write %s: output error", name_), OsCode::Errno(code));
    }
    if (std::fflush(file_) != 0) {
      const int code = errno;
      return Error(Sprintf("write %s: output error", name_), OsCode::Errno(code));
    }
    return {};
  }

  Error Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return Errorf("close %s: file already closed", name_);
    // Set before the flush, so the writer counts as closed even when flushing fails.
    closed_ = true;
    // The C stream itself stays open: the exit path still flushes every stream.
    if (std::fflush(file_) != 0) return Errorf("close %s: output error", name_);
    return {};
  }

 private:
  std::mutex mu_;
  std::FILE* file_;
  const char* name_;
  bool closed_ = false;
};

}  // namespace

io::WriteCloser& StdoutWriter() {
  // Built on first use and shared by every caller, along with its mutex and closed flag.
  static FileWriter writer(stdout, "/dev/stdout");
  return writer;
}

io::Writer& StderrWriter() {
  static FileWriter writer(stderr, "/dev/stderr");
  return writer;
}

}  // namespace hv
