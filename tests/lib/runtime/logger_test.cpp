/*
 * Exercises the concrete Logger: level threshold, exact record text, name registry and defaults,
 * file and stdout output, writer replacement and concurrent use. Tests that compare captured
 * records get their logger from MakeLogger, which swaps in an in-memory writer and a fixed clock,
 * so that each written record becomes one predictable string. The registry is shared by all tests
 * in the process and a name can be created only once, so every test has to pick names of its own.
 */
#include "lib/runtime/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/runtime/logger/rotating_file.h"
#include "lib/runtime/logger/utc_time.h"
#include "lib/runtime/util/process.h"

namespace hv::logger {
namespace {

// Keeps every write call as one element; remembers whether it was closed.
class CaptureWriter final : public io::WriteCloser {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // Copies the bytes, since the view need not stay valid after the call.
    writes_.emplace_back(data);
    return Error();
  }
  Error Close() override {
    closed_ = true;
    return Error();
  }
  // Returns a copy made under the lock, so the result stays stable while other threads keep
  // writing.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool closed() const { return closed_; }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
  // Atomic because closed() reads it without taking the mutex.
  std::atomic<bool> closed_{false};
};

std::chrono::system_clock::time_point FixedTime() {
  UtcFields f;
  f.year = 2026;
  f.month = 1;
  f.day = 21;
  f.hour = 8;
  f.minute = 20;
  f.second = 28;
  // Printed as .000123, so the expected stamps also prove the zero padding to six digits.
  f.microsecond = 123;
  return FromUtc(f);
}

// Counts how often it is asked to print itself.
struct Probe {
  // Points at the test's own counter, because the probe itself is passed as a temporary.
  int* count;
};
// Runs when %v meets a Probe, so the counter shows real formatting work and not just a logging
// call.
void FormatValue(FormatSink& sink, const Probe& p) {
  ++*p.count;
  sink.Raw("probe");
}

// A registered logger with a capturing writer; each test uses its own name.
struct Captured {
  std::shared_ptr<Logger> log;
  // The writer installed in the logger, kept here so that a test can read the records back, even
  // after another writer has replaced it.
  std::shared_ptr<CaptureWriter> out;
};

// Creates the logger with DISCARD, because an unset destination would mean a log file, and only
// then installs the capturing writer and the fixed clock. Reusing a name fails the expectation,
// and since Create then returns the earlier logger, the calls below would change that one.
Captured MakeLogger(const std::string& name, LogLevel level = INFO) {
  Config config;
  config.Name = name;
  config.ServiceName = "svc";
  config.Destination = DISCARD;
  config.LogLevel = level;
  auto [log, err] = Create(config);
  EXPECT_TRUE(err.ok()) << err.Text();
  Captured c{std::dynamic_pointer_cast<Logger>(log), std::make_shared<CaptureWriter>()};
  c.log->SetWriter(c.out);
  c.log->SetClockForTest(&FixedTime);
  return c;
}

TEST(LoggerLevels, ThresholdDecidesWhichRecordsAreWritten) {
  struct Case {
    const char* name;
    LogLevel level;
    std::vector<std::string> written;
  };
  // A default-constructed level behaves like INFO, and OFF suppresses even FATAL. Level words are
  // padded to six characters, so "WARN" carries two blanks and one cut length fits them all.
  const std::vector<Case> cases = {
      {"lv-unset", LogLevel{}, {"FATAL ", "ERROR ", "WARN  ", "INFO  "}},
      {"lv-info", INFO, {"FATAL ", "ERROR ", "WARN  ", "INFO  "}},
      {"lv-off", OFF, {}},
      {"lv-error", ERROR, {"FATAL ", "ERROR "}},
      {"lv-debug", DEBUG, {"FATAL ", "ERROR ", "WARN  ", "INFO  ", "DEBUG "}},
      {"lv-trace", TRACE, {"FATAL ", "ERROR ", "WARN  ", "INFO  ", "DEBUG ", "TRACE "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured lg = MakeLogger(c.name, c.level);
    lg.log->Fatal("t", "F", "m");  // returns normally
    lg.log->Error("t", "E", "m");
    lg.log->Warn("t", "m");
    lg.log->Info("t", "m");
    lg.log->Debug("t", "m");
    lg.log->Trace("t", "m");
    std::vector<std::string> levels;
    for (const std::string& w : lg.out->writes()) {
      // The level word follows the location "...:LINE: ".
      const auto pos = w.find(": ");
      ASSERT_NE(pos, std::string::npos) << w;
      // Colons in the time and before the line number have no blank after them, so the first ": "
      // ends the location. From "x.cpp:42: ERROR  E m" this cuts "ERROR ".
      levels.push_back(w.substr(pos + 2, 6));
    }
    EXPECT_EQ(levels, c.written);
  }
}

TEST(LoggerLevels, DroppedRecordIsNotFormatted) {
  int formatted = 0;
  Captured lg = MakeLogger("lv-lazy", INFO);
  // The level check has to come before formatting: for a dropped record the probe is not asked to
  // print itself and the counter stays 0.
  lg.log->Debug("t", "%v", Probe{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(lg.out->writes().empty());
  lg.log->Info("t", "%v", Probe{&formatted});
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(lg.out->writes().size(), 1u);
  // Three blanks follow INFO: two pad the level word to six characters and one separates it from
  // the message.
  EXPECT_THAT(lg.out->writes()[0], ::testing::EndsWith("INFO   probe\n"));
}

TEST(LoggerText, RecordLayoutIsExact) {
  Captured lg = MakeLogger("text-layout", TRACE);
  // The part shared by all records: stamp, host and service name. The host is read from the logger
  // because it differs between machines.
  const std::string head = "2026/01/21 08:20:28.000123 " + lg.log->host() + " svc ";
  const std::string here = "runtime/logger_test.cpp:";
  struct Case {
    const char* what;
    std::function<void(Log&)> call;
    unsigned line;
    std::string rest;  // after "<location> "
  };
  // Each call must share its source line with __LINE__, which is the line the record reports. The
  // rows also show that a line feed is added only when the text does not end in one, and that code
  // and message are joined by a blank before formatting: "code%v" and "after %v" with A and B give
  // "codeA after B".
  const std::vector<Case> cases = {
      {"info with txn", [](Log& l) { l.Info("txn-1", "collected %v guests", 3); }, __LINE__, "INFO   collected 3 guests\n"},
      {"empty txn", [](Log& l) { l.Warn("", "w"); }, __LINE__, "WARN   w\n"},
      {"ends in line feed", [](Log& l) { l.Debug("x", "done\n"); }, __LINE__, "DEBUG  done\n"},
      {"empty message", [](Log& l) { l.Trace("x", ""); }, __LINE__, "TRACE  \n"},
      {"multi-line kept", [](Log& l) { l.Info("x", "a\nb"); }, __LINE__, "INFO   a\nb\n"},
      {"error code first", [](Log& l) { l.Error("x", "unableToFetchOS", "error %v", "boom"); }, __LINE__,
       "ERROR  unableToFetchOS error boom\n"},
      {"empty error code", [](Log& l) { l.Error("x", "", "msg"); }, __LINE__, "ERROR   msg\n"},
      {"percent in code is a verb", [](Log& l) { l.Error("x", "code%v", "after %v", "A", "B"); }, __LINE__,
       "ERROR  codeA after B\n"},
      {"fatal", [](Log& l) { l.Fatal("x", "Stop", "now"); }, __LINE__, "FATAL  Stop now\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = lg.out->writes().size();
    c.call(*lg.log);
    const auto writes = lg.out->writes();
    ASSERT_EQ(writes.size(), before + 1);
    const std::string& rec = writes.back();
    // Takes the text from the end of head to the next blank. With an empty id that blank comes at
    // once, so txn is "" and the expected text has two blanks in a row. The checks after the loop
    // pin the id itself.
    const std::string txn = rec.substr(head.size(), rec.find(' ', head.size()) - head.size());
    const std::string expected = head + txn + " " + here + std::to_string(c.line) + ": " + c.rest;
    EXPECT_EQ(rec, expected);
  }
  // Empty transaction id: two blanks between the service name and the location.
  EXPECT_EQ(lg.out->writes()[1].substr(head.size() - 1, 2 + here.size()), "  " + here);
  // With a transaction id: exactly that text between the blanks.
  EXPECT_EQ(lg.out->writes()[0].substr(head.size(), 6), "txn-1 ");
}

TEST(LoggerText, RealClockStampMatchesLayout) {
  Captured lg = MakeLogger("text-clock", INFO);
  // Replaces the fixed clock from MakeLogger, so only the shape of the stamp can be compared.
  lg.log->SetClockForTest(&std::chrono::system_clock::now);
  lg.log->Info("abc", "hi");
  const auto writes = lg.out->writes();
  ASSERT_EQ(writes.size(), 1u);
  const std::regex layout(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} \S+ svc abc runtime/logger_test\.cpp:\d+: INFO   hi\n$)");
  EXPECT_TRUE(std::regex_match(writes[0], layout)) << writes[0];
}

TEST(LoggerText, LocationTakesLastTwoPathElements) {
  struct Case {
    std::string_view file;
    unsigned line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/work/src/common/recovery.cpp", 42, "common/recovery.cpp:42:"},
      {"recovery.cpp", 7, "recovery.cpp:7:"},
      {"C:\\build\\src\\inventory\\guest.cpp", 10, "inventory/guest.cpp:10:"},
      {"/work/src/mixed\\guest.cpp", 3, "mixed/guest.cpp:3:"},
      {"/guest.cpp", 1, "/guest.cpp:1:"},
      {"", 0, "????:0:"},
      {"", 12, "????:0:"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendLocation(out, c.file, c.line);
    EXPECT_EQ(out, c.expected) << c.file;
  }
}

TEST(LoggerText, RecordTimeIsUtcWithMicroseconds) {
  std::string out;
  AppendRecordTime(out, FixedTime());
  EXPECT_EQ(out, "2026/01/21 08:20:28.000123");
  out.clear();
  // A default time_point is the Unix epoch; its zero fraction still prints six digits.
  AppendRecordTime(out, std::chrono::system_clock::time_point{});
  EXPECT_EQ(out, "1970/01/01 00:00:00.000000");
}

TEST(LoggerRegistry, CreateTwiceReturnsFirstLoggerAndError) {
  Captured first = MakeLogger("dup-name");
  Config again;
  again.Name = "dup-name";
  again.FileName = "other.log";
  // The name alone decides: the different file name does not make this a new logger. The caller
  // gets the error together with the first logger, which still writes to the writer it had.
  auto [log, err] = Create(again);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "LoggerAlreadyInitialized for name :: dup-name and File :: other.log");
  EXPECT_EQ(log.get(), first.log.get());
  first.log->Info("t", "still here");
  ASSERT_EQ(first.out->writes().size(), 1u);
  EXPECT_THAT(first.out->writes()[0], ::testing::EndsWith("still here\n"));
  EXPECT_EQ(GetViaName("dup-name").get(), first.log.get());
}

TEST(LoggerRegistry, DuplicateErrorNamesDefaultFile) {
  Config c;
  c.Name = "dup default";
  c.Destination = DISCARD;
  ASSERT_TRUE(Create(c).second.ok());
  auto [log, err] = Create(c);
  // Blanks are removed from the name for the file, giving "-dupdefault.log", while the error text
  // keeps the name as it was passed.
  const std::string file = runtime::JoinPath(runtime::InvocationPath(), runtime::ProcessName() + "-dupdefault.log");
  EXPECT_EQ(err.Text(), "LoggerAlreadyInitialized for name :: dup default and File :: " + file);
}

TEST(LoggerRegistry, DefaultsAreWrittenBack) {
  Config c;
  c.Name = "my svc";
  auto [log, err] = Create(c);
  ASSERT_TRUE(err.ok());
  // The reference outlives the temporary pointer made by the cast because log still owns the
  // logger.
  const Config& got = std::dynamic_pointer_cast<Logger>(log)->config();
  EXPECT_EQ(got.LogFormat, "Text");
  EXPECT_EQ(got.ServiceName, runtime::ProcessName());
  EXPECT_EQ(got.Filler, "-");
  EXPECT_EQ(got.Destination, FILE);  // the unset destination
  EXPECT_EQ(got.MaxSize, 20);
  EXPECT_EQ(got.MaxBackups, 5);
  EXPECT_EQ(got.MaxAge, 30);
  EXPECT_EQ(got.FileName, runtime::JoinPath(runtime::InvocationPath(), runtime::ProcessName() + "-mysvc.log"));
}

TEST(LoggerRegistry, DefaultFileNameTable) {
  struct Case {
    std::string name, file_name, folder, expected;
  };
  const std::string sep(1, runtime::PathSeparator());
  // A given FileName wins unchanged. Otherwise an empty name, or one equal to the process name,
  // adds no suffix; other names are appended without their blanks, so " a b " gives
  // "tool.exe-ab.log". The folder "." adds no prefix.
  const std::vector<Case> cases = {
      {"", "", "/opt/app", "/opt/app" + sep + "tool.exe.log"},
      {"tool.exe", "", "/opt/app", "/opt/app" + sep + "tool.exe.log"},
      {"my svc", "", "/opt/app", "/opt/app" + sep + "tool.exe-mysvc.log"},
      {" a b ", "", ".", "tool.exe-ab.log"},
      {"x", "D:\\logs\\given.log", "/opt/app", "D:\\logs\\given.log"},
  };
  for (const Case& c : cases) {
    Config config;
    config.Name = c.name;
    config.FileName = c.file_name;
    EXPECT_EQ(DefaultFileName(config, "tool.exe", c.folder), c.expected) << c.name;
  }
}

TEST(LoggerRegistry, GetViaNameUnknownIsAFault) {
  try {
    // An unknown name throws instead of returning null, so FAIL is reached only if the lookup
    // returns.
    GetViaName("no-such-logger");
    FAIL() << "no fault";
  } catch (const LoggerNotFound& e) {
    EXPECT_STREQ(e.what(), "logger with Name: no-such-logger does not exist");
  }
}

TEST(LoggerRegistry, DiscardLoggerExists) {
  // No test creates this logger; the lookup relies on the library having registered it.
  auto log = std::dynamic_pointer_cast<Logger>(GetViaName("Discard-Logger"));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->config().Destination, DISCARD);
  EXPECT_TRUE(log->Enabled(INFO));
  EXPECT_FALSE(log->Enabled(DEBUG));
}

TEST(LoggerRegistry, GetMakesFileLoggerBesideExecutable) {
  auto log = std::dynamic_pointer_cast<Logger>(Get());
  ASSERT_TRUE(log);
  EXPECT_EQ(Get().get(), log.get());
  // The empty name and the process name both lead to the logger that Get returned.
  EXPECT_EQ(GetViaName("").get(), log.get());
  EXPECT_EQ(GetViaName(runtime::ProcessName()).get(), log.get());
  EXPECT_EQ(log->config().Destination, FILE);
  const std::string file = runtime::JoinPath(runtime::InvocationPath(), runtime::ProcessName() + ".log");
  EXPECT_EQ(log->config().FileName, file);

  log->Info("get-test", "to the file");
  // Replace the file writer (it is closed once released), then read what it wrote.
  log->SetWriter(std::make_shared<CaptureWriter>());
  const auto path = PathFromUtf8(file);
  // Binary mode keeps line endings untranslated, so the exact "\n" can be compared.
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed before the removal below, because Windows does not delete a file that this stream still
  // holds open.
  in.close();
  EXPECT_THAT(text, ::testing::HasSubstr(" get-test runtime/logger_test.cpp:"));
  EXPECT_THAT(text, ::testing::EndsWith("INFO   to the file\n"));
  std::error_code ec;
  std::filesystem::remove(path, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(LoggerWriter, SetWriterNeverClosesWritersHandedIn) {
  Captured lg = MakeLogger("writer-swap");
  auto second = std::make_shared<CaptureWriter>();
  lg.log->Info("t", "one");
  lg.log->SetWriter(second);
  lg.log->Info("t", "two");
  // A third writer pushes out the second, so both writers under test have been replaced when
  // closed() is checked. Closing them remains the caller's task.
  lg.log->SetWriter(std::make_shared<CaptureWriter>());
  EXPECT_FALSE(lg.out->closed());
  EXPECT_FALSE(second->closed());
  ASSERT_EQ(lg.out->writes().size(), 1u);
  ASSERT_EQ(second->writes().size(), 1u);
  EXPECT_THAT(lg.out->writes()[0], ::testing::EndsWith("one\n"));
  EXPECT_THAT(second->writes()[0], ::testing::EndsWith("two\n"));
}

TEST(LoggerWriter, StdoutDestinationWritesRecords) {
  Config c;
  c.Name = "to-stdout";
  c.Destination = STDOUT;
  auto [log, err] = Create(c);
  ASSERT_TRUE(err.ok());
  ::testing::internal::CaptureStdout();
  // The capture starts after Create and must still see the record. The real clock is in use, so
  // only the end is compared.
  log->Info("t", "on stdout");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::EndsWith("INFO   on stdout\n"));
}

TEST(LoggerConcurrency, ThreadsWriteWholeRecordsWhileWritersAreReplaced) {
  Captured lg = MakeLogger("threads");
  auto other = std::make_shared<CaptureWriter>();
  constexpr int kThreads = 6;
  constexpr int kEach = 300;
  std::atomic<bool> stop{false};
  // Keeps switching between the two writers while the other threads log, so a record may land in
  // either one.
  std::thread swapper([&] {
    bool flip = false;
    while (!stop.load()) {
      lg.log->SetWriter(flip ? std::shared_ptr<io::Writer>(lg.out) : std::shared_ptr<io::Writer>(other));
      flip = !flip;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) lg.log->Info("tx", "thread %v record %v", t, i);
    });
  }
  // The logging threads are joined before the swapper is stopped, so writers are being replaced
  // for as long as records are written. Both joins must precede the reading of the results.
  for (auto& th : threads) th.join();
  stop = true;
  swapper.join();

  std::vector<std::string> all = lg.out->writes();
  const auto more = other->writes();
  all.insert(all.end(), more.begin(), more.end());
  // 6 threads with 300 records each must give 1800 writes over both writers together; a lost or
  // split record changes the count.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  const std::regex whole(R"(^2026/01/21 08:20:28\.000123 \S+ svc tx runtime/logger_test\.cpp:\d+: INFO   thread (\d) record (\d+)\n$)");
  std::set<std::string> seen;
  for (const std::string& w : all) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(w, m, whole)) << w;
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  // With 1800 writes in total, 1800 distinct thread/record pairs mean that each record arrived
  // exactly once.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace hv::logger
