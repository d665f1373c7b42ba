// Byte-stream roles shared by pipes, files and the logger.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "lib/util/error.h"

namespace hv::io {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails; one call is one write on the underlying stream.
  virtual Error Write(std::string_view data) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buffer.size() bytes. Returns the count (> 0), or 0 at end of stream;
  // an error otherwise.
  virtual Result<std::size_t> Read(std::span<char> buffer) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

class WriteCloser : public Writer, public Closer {};
class ReadWriteCloser : public Reader, public Writer, public Closer {};

}  // namespace hv::io
