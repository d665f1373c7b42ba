/*
 * Runs bodies that throw under RecoveryHandler and checks what the caller gets back and what is
 * logged. The fixture points the process logger at a writer kept in memory, so a test can count
 * the writes and match their text. hv::At supplies the typical fault, an index out of range, and
 * the last test checks it directly, without the handler or the logger.
 */
#include "src/common/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/runtime/logger/logger.h"
#include "src/common/bounds.h"

namespace hv::common {
namespace {

// Keeps each Write as an entry of its own, so the number of entries tells how many times the
// logger wrote. The mutex guards the list, as a logger may be called from several threads.
class CaptureWriter final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // Copies the text, since the view is only good during the call.
    writes_.emplace_back(data);
    return Error();
  }
  // Returns a copy made under the lock, so callers can look through it without holding the mutex.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// The process logger writes to a fresh capture for each test.
class RecoveryTest : public ::testing::Test {
 protected:
  // Nothing puts the earlier writer back afterwards; the next test's SetUp simply replaces this
  // one.
  void SetUp() override { logger::Get()->SetWriter(out_); }
  std::shared_ptr<CaptureWriter> out_ = std::make_shared<CaptureWriter>();
};

struct Guest {
  std::string name;
  std::string os;
};

TEST_F(RecoveryTest, BoundsFailureIsStoppedLoggedOnceAndGivesEmptyResults) {
  const std::vector<int> rows;
  std::vector<int> got = RecoveryHandler("txn-9", "guestDiskPathData", [&] {
    // This vector belongs to the body and already holds an element when At throws. It is lost with
    // the body, and the handler returns an empty vector instead of the partial one.
    std::vector<int> out{1};
    out.push_back(hv::At(rows, 3));
    return out;
  });
  EXPECT_TRUE(got.empty());
  const auto writes = out_->writes();
  // Must hold before writes[0] is used below.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_THAT(writes[0], ::testing::HasSubstr(
                             " txn-9 common/recovery.cpp:"));
  EXPECT_THAT(writes[0], ::testing::HasSubstr(
                             ": ERROR  PanicRecovered panic occurred while collecting guestDiskPathData, error index "
                             "out of range [3] with length 0 , stacktrace \t\t"));
  // The trace: two lines per frame, the record ending with the last frame's line feed.
  EXPECT_TRUE(std::regex_match(writes[0], std::regex(R"([^\n]+(\n\t[^\n]*:[0-9]+\n\t\t[^\n]+)*\n\t[^\n]*:[0-9]+\n)")))
      << writes[0];
}

TEST_F(RecoveryTest, FaultTextIsWrittenLiterally) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    // The expected start of the error text. An empty one leaves only the fixed words around it to
    // be checked, as the wording of vector::at differs between standard libraries.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"percent", [] { throw std::runtime_error("bad %v and 100% %s"); }, "bad %v and 100% %s"},
      {"optional", [] { (void)std::optional<int>().value(); }, std::bad_optional_access().what()},
      {"vector at", [] { (void)std::vector<int>().at(1); }, ""},
      {"not a std exception", [] { throw 42; }, "unknown fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is shared by the cases and keeps growing, so each case is measured against the
    // count before it.
    const std::size_t before = out_->writes().size();
    RecoveryHandler("t", c.name, c.fault);
    const auto writes = out_->writes();
    ASSERT_EQ(writes.size(), before + 1);
    EXPECT_THAT(writes.back(), ::testing::HasSubstr(std::string("panic occurred while collecting ") + c.name +
                                                    ", error " + c.text));
    EXPECT_THAT(writes.back(), ::testing::HasSubstr(" , stacktrace \t\t"));
  }
}

TEST_F(RecoveryTest, ResultsAsTheyStandSurviveAFault) {
  Guest guest;
  const std::vector<std::string> os_rows;
  RecoveryHandler("t", "getGuestData", [&] {
    guest.name = "vm1";
    // At throws before the assignment happens, so os stays empty while the name set one line
    // earlier remains. The handler does not undo changes made through references.
    guest.os = hv::At(os_rows, 0);
    guest.name = "not reached";
  });
  EXPECT_EQ(guest.name, "vm1");
  EXPECT_EQ(guest.os, "");
  EXPECT_EQ(out_->writes().size(), 1u);
}

TEST_F(RecoveryTest, NormalEndWritesNothing) {
  const std::vector<int> rows{4, 5};
  // The body's result comes back unchanged; the next call shows that a body without a result is
  // accepted as well.
  EXPECT_EQ(RecoveryHandler("t", "guestMemoryData", [&] { return hv::At(rows, 1); }), 5);
  bool ran = false;
  RecoveryHandler("t", "guestOSData", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(out_->writes().empty());
}

TEST(Bounds, AtChecksAndGivesReferences) {
  std::vector<int> v{1, 2, 3};
  // Assigning through the result changes the vector itself, which shows that At returns a
  // reference and not a copy.
  hv::At(v, 2) = 30;
  EXPECT_EQ(v[2], 30);
  try {
    hv::At(v, 3);
    // Reached only if At did not throw. FAIL records the failure and returns from the test, so the
    // handler below is not involved.
    FAIL() << "no fault";
  } catch (const hv::OutOfRange& e) {
    EXPECT_STREQ(e.what(), "index out of range [3] with length 3");
    EXPECT_FALSE(e.Stack().empty());
  }
  const std::string text = "ab";
  // At also takes a const string, and code that catches the standard out_of_range type catches its
  // fault too.
  EXPECT_THROW(hv::At(text, 5), std::out_of_range);
}

}  // namespace
}  // namespace hv::common
