/*
 * Drives the Log interface through a small in-memory implementation, so that level gating,
 * formatting and caller location are checked without the concrete Logger.
 */
#include "lib/runtime/logger/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Recorder : public hv::logger::Log {
 public:
  // A lower order is more severe: everything up to INFO passes, and Debug is dropped.
  bool Enabled(const hv::logger::LogLevel& level) const override { return level.order <= hv::logger::INFO.order; }
  void Emit(const hv::logger::LogLevel& level, std::string_view txn, std::string_view message,
            const hv::SourceLocation& where) override {
    records.push_back(std::string(level.name) + "|" + std::string(txn) + "|" + std::string(message));
    lines.push_back(where.line());
  }
  void SetWriter(std::shared_ptr<hv::io::Writer>) override {}
  std::vector<std::string> records;
  std::vector<unsigned> lines;
};

TEST(LogInterface, LevelGateCodeJoiningAndCallerLine) {
  Recorder log;
  log.Debug("t", "dropped %v", 1);
  // The statement below must stay directly under this call, because it computes the call's line as
  // __LINE__ - 1.
  log.Info("t", "kept %v", 2);
  const unsigned info_line = __LINE__ - 1;
  log.Error("t", "code%v", "x=%v", 3, 4);
  log.Error("", "", "msg");
  ASSERT_EQ(log.records.size(), 3u);
  EXPECT_EQ(log.records[0], "INFO  |t|kept 2");
  EXPECT_EQ(log.records[1], "ERROR |t|code3 x=4");
  // An empty code still contributes its joining blank.
  EXPECT_EQ(log.records[2], "ERROR || msg");
  EXPECT_EQ(log.lines[0], info_line);
}

}  // namespace
