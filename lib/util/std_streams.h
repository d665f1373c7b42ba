// The process's standard output and standard error as byte writers: each Write is one
// write of the whole text, flushed at once.
#pragma once

#include "lib/util/io.h"

namespace hv {

// Standard output; Close flushes it, and later writes through this writer fail.
io::WriteCloser& StdoutWriter();
// Standard error.
io::Writer& StderrWriter();

}  // namespace hv
