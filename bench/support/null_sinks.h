// A log that records nothing and a writer that discards what it is given, for benchmarks
// that measure the work and not its output.
#pragma once

#include <memory>
#include <string_view>

#include "lib/runtime/logger/log.h"
#include "lib/util/io.h"

namespace hv::bench {

class NullLog final : public logger::Log {
 public:
  bool Enabled(const logger::LogLevel&) const override { return false; }
  void Emit(const logger::LogLevel&, std::string_view, std::string_view, const SourceLocation&) override {}
  void SetWriter(std::shared_ptr<io::Writer>) override {}
};

class NullWriter final : public io::Writer {
 public:
  Error Write(std::string_view) override { return Error(); }
};

}  // namespace hv::bench
