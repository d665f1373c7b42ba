// Reading a whole file, with the failure classified the way the JSON file reader reports it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::json {

enum class ReadFailure {
  kNone,
  kNotFound,          // the file or a folder of its path does not exist
  kPermissionDenied,  // access denied
  kOther,             // anything else (not a regular file, a device error, a file over the size limit)
};

struct FileContent {
  std::string data;
  ReadFailure failure = ReadFailure::kNone;
  // When failure is set: "<open|read> <path>: <what went wrong>", with the operating system's
  // code in OsCode where a call failed.
  Error cause;
  // When failure is set: the step that failed ("open" or "read") and what went wrong, in
  // words ("No such file or directory", "not a regular file", "file larger than 4194304
  // bytes").
  std::string op;
  std::string reason;
};

// What ReadWholeFile gives for a file it will not read (reason: "not a regular file", "file
// larger than N bytes"): kOther, "read <path>: <reason>".
inline FileContent RefusedRead(const std::string& path, std::string reason) {
  FileContent out;
  out.failure = ReadFailure::kOther;
  out.op = "read";
  out.reason = std::move(reason);
  out.cause = Errorf("read %s: %s", path, out.reason);
  return out;
}

// Reads the whole file at path (UTF-8). Only a regular file is read: a folder, a FIFO, a
// device or a named pipe is refused (kOther, "not a regular file"), and opening one never
// waits for a peer. A file larger than max_bytes is not read (kOther).
FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes);

}  // namespace hv::json
