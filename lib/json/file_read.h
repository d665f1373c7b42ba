// Reading a whole file, with the failure classified the way the JSON file reader reports it.
#pragma once

#include <cstddef>
#include <string>

#include "lib/util/error.h"

namespace hv::json {

enum class ReadFailure {
  kNone,
  kNotFound,          // the file or a folder of its path does not exist
  kPermissionDenied,  // access denied
  kOther,             // anything else (a folder, a device error, a file over the size limit)
};

struct FileContent {
  std::string data;
  ReadFailure failure = ReadFailure::kNone;
  Error cause;  // the operating system's error (its code in OsCode), when failure is set
};

// Reads the whole file at path (UTF-8). A file larger than max_bytes is not read (kOther).
FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes);

}  // namespace hv::json
