/*
 * Drives the rotating log file against real files in a temporary folder and reads the results back
 * from disk. The fixture supplies the folder, the options and a clock that moves only when a test
 * changes now_, so the stamps in rotated file names are exact. Tests write past a small byte
 * limit, then compare the folder's listing and contents, unpacking compressed backups through
 * zlib. They look straight after Write returns, so they rely on rotation, compression and clean-up
 * being finished by then.
 */
#include "lib/runtime/logger/rotating_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/runtime/logger/utc_time.h"

namespace hv::logger {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A fresh folder per test, removed afterwards; a settable clock.
class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random number keeps repeated or parallel runs of one test out of each other's folders.
    dir_ = fs::temp_directory_path() / (std::string("hv-rotate-") + info->name() + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    now_ = FromUtc(UtcFields{2026, 1, 21, 8, 20, 28, 0});
  }
  void TearDown() override {
    std::error_code ec;
    // With an error_code a failed removal is not thrown, so a leftover file cannot fail the test.
    fs::remove_all(dir_, ec);
  }

  RotatingFileOptions Options(std::uint64_t max_bytes, std::string file = "app.log") {
    RotatingFileOptions o;
    o.filename = PathToUtf8(dir_ / PathFromUtf8(file));
    o.max_bytes = max_bytes;
    // With both limits at zero the tests expect rotated files to stay, so a test sets only the
    // limit it is about.
    o.max_backups = 0;
    o.max_age_days = 0;
    // Captures the fixture, not the time: advancing now_ changes what an already built
    // RotatingFile sees next.
    o.now = [this] { return now_; };
    return o;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(PathToUtf8(e.path().filename()));
    // directory_iterator gives no particular order. After sorting, '-' comes before '.', so
    // rotated files are listed ahead of app.log.
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Reads a gzip file back with zlib's own reader.
  static std::string Gunzip(const fs::path& p) {
    const std::string compressed = ReadFile(p);
    z_stream zs{};
    // 15 is the largest window size, and adding 16 makes zlib accept the gzip format only, so a
    // bare zlib stream would fail here.
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    // inflate answers Z_OK while there is more to do and Z_STREAM_END once the gzip trailer has
    // been checked. Input that is cut short leaves the loop with another code, which the check
    // after it reports.
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    EXPECT_EQ(rc, Z_STREAM_END) << PathToUtf8(p);
    return out;
  }

  fs::path dir_;
  Clock::time_point now_;
};

TEST_F(RotatingFileTest, RotatesPastLimitAndCompressesTheOldFile) {
  RotatingFile file(Options(100));
  // 60 bytes fit the limit of 100, but 60 + 60 = 120 do not, so the second write first moves the
  // file holding a aside.
  const std::string a(60, 'a'), b(60, 'b');
  ASSERT_TRUE(file.Write(a).ok());
  ASSERT_TRUE(file.Write(b).ok());
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2026-01-21T08-20-28.000.log.gz", "app.log"}));
  EXPECT_EQ(ReadFile(dir_ / "app.log"), b);
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-20-28.000.log.gz"), a);
}

TEST_F(RotatingFileTest, AppendsToAnExistingFileAndRotatesItWhenFull) {
  {
    RotatingFile file(Options(100));
    ASSERT_TRUE(file.Write("first\n").ok());
  }
  {
    RotatingFile file(Options(100));
    ASSERT_TRUE(file.Write("second\n").ok());
  }
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "first\nsecond\n");
  // The file left on disk holds 6 + 7 = 13 bytes, already past the new limit of 10, so the very
  // first write rotates it. This works only if the size of an existing file is counted.
  RotatingFile file(Options(10));
  ASSERT_TRUE(file.Write("third\n").ok());
  EXPECT_EQ(ReadFile(dir_ / "app.log"), "third\n");
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-20-28.000.log.gz"), "first\nsecond\n");
}

TEST_F(RotatingFileTest, OversizedWriteGoesWholeIntoAFreshFile) {
  RotatingFile file(Options(10));
  ASSERT_TRUE(file.Write("abc").ok());
  const std::string big(50, 'x');
  // 50 bytes exceed the limit of 10 on their own. The record is neither split nor refused; only
  // the 3 bytes before it are rotated away.
  ASSERT_TRUE(file.Write(big).ok());
  EXPECT_EQ(ReadFile(dir_ / "app.log"), big);
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-20-28.000.log.gz"), "abc");
}

TEST_F(RotatingFileTest, RotationsInTheSameMillisecondKeepDistinctFiles) {
  RotatingFile file(Options(4));
  // 3 + 3 = 6 passes the limit of 4, so the second and third writes both rotate while the clock
  // stands still. The later backup takes the next free millisecond, .001, instead of replacing the
  // first.
  for (const char* text : {"111", "222", "333"}) ASSERT_TRUE(file.Write(text).ok());
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2026-01-21T08-20-28.000.log.gz",
                                               "app-2026-01-21T08-20-28.001.log.gz", "app.log"}));
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-20-28.000.log.gz"), "111");
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-20-28.001.log.gz"), "222");
}

TEST_F(RotatingFileTest, KeepsOnlyMaxBackupsNewestFiles) {
  auto options = Options(4);
  options.max_backups = 2;
  RotatingFile file(options);
  // Each record is 4 bytes, exactly the limit, so a file holds one record and the next write
  // rotates it. The stamp is the time of rotation, not of writing: "3..." is written at 08:23 and
  // moved aside at 08:24.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(file.Write(std::to_string(i) + "...").ok());
    now_ += std::chrono::minutes(1);
  }
  // Rotations at minutes 1..4 (each write after the first); the last two stay.
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2026-01-21T08-23-28.000.log.gz",
                                               "app-2026-01-21T08-24-28.000.log.gz", "app.log"}));
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T08-24-28.000.log.gz"), "3...");
}

TEST_F(RotatingFileTest, DeletesRotatedFilesOlderThanMaxAgeAndLeavesOthersAlone) {
  // Files left by earlier runs: two old ones, one recent uncompressed one, and unrelated files.
  const auto touch = [this](const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  };
  // All these files are created just now, so only the stamps in their names tell old from recent.
  // app-notastamp.log shares the prefix and extension but has no valid stamp, so it must be
  // neither deleted nor compressed.
  touch("app-2026-01-10T00-00-00.000.log.gz", "old");
  touch("app-2026-01-18T00-00-00.000.log", "old plain");
  touch("app-2026-01-21T07-00-00.000.log", "recent");
  touch("app-notastamp.log", "mine");
  touch("other.txt", "mine");
  auto options = Options(4);
  // Two days before the fixture's time is 19 January 08:20:28. The stamps of 10 and 18 January lie
  // before that and go; the one of 21 January 07:00 stays.
  options.max_age_days = 2;
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("now.").ok());
  ASSERT_TRUE(file.Write("next").ok());
  EXPECT_EQ(Names(), (std::vector<std::string>{"app-2026-01-21T07-00-00.000.log.gz",
                                               "app-2026-01-21T08-20-28.000.log.gz", "app-notastamp.log",
                                               "app.log", "other.txt"}));
  EXPECT_EQ(Gunzip(dir_ / "app-2026-01-21T07-00-00.000.log.gz"), "recent");  // compressed by the clean-up
}

TEST_F(RotatingFileTest, UncompressedWhenCompressionIsOff) {
  auto options = Options(4);
  options.compress = false;
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("abcd").ok());
  ASSERT_TRUE(file.Write("efgh").ok());
  EXPECT_EQ(ReadFile(dir_ / "app-2026-01-21T08-20-28.000.log"), "abcd");
}

TEST_F(RotatingFileTest, NonAsciiFileNameAndMissingFolder) {
  // The name is given as UTF-8 bytes, and nothing in the test creates the folder "sub", so the
  // writes succeed only if the log file makes it.
  RotatingFile file(Options(4, "sub/journ\xc3\xa9\xe6\x97\xa5.log"));
  ASSERT_TRUE(file.Write("abcd").ok());
  ASSERT_TRUE(file.Write("efgh").ok());
  const fs::path sub = dir_ / "sub";
  EXPECT_EQ(ReadFile(sub / PathFromUtf8("journ\xc3\xa9\xe6\x97\xa5.log")), "efgh");
  EXPECT_EQ(Gunzip(sub / PathFromUtf8("journ\xc3\xa9\xe6\x97\xa5-2026-01-21T08-20-28.000.log.gz")), "abcd");
}

TEST_F(RotatingFileTest, GzipRoundTripsLargeContent) {
  std::string text;
  // The fixed seed gives the same letters on each run. Random letters compress poorly, so the
  // result stays far larger than the 4096-byte buffer in Gunzip and takes many rounds to unpack.
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) text.push_back(static_cast<char>('a' + rng() % 26));
  std::ofstream(dir_ / "big.txt", std::ios::binary) << text;
  ASSERT_TRUE(GzipFile(dir_ / "big.txt", dir_ / "big.txt.gz").ok());
  EXPECT_EQ(Gunzip(dir_ / "big.txt.gz"), text);
  EXPECT_FALSE(GzipFile(dir_ / "missing.txt", dir_ / "missing.txt.gz").ok());
  // A failed call must not leave an empty or partial target behind.
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt.gz"));
}

TEST(FileTimeStamp, RoundTripsAndRejectsOtherText) {
  // The last field counts microseconds: 123000 prints as .123. A finer part would be lost in the
  // three-digit stamp and break the round trip.
  const auto when = FromUtc(UtcFields{2026, 12, 31, 23, 59, 58, 123000});
  EXPECT_EQ(FileTimeStamp(when), "2026-12-31T23-59-58.123");
  EXPECT_EQ(ParseFileTimeStamp("2026-12-31T23-59-58.123"), when);
  // In turn: no text, no milliseconds, month 13, a trailing character, and letters in place of the
  // year.
  for (const char* bad : {"", "2026-12-31T23-59-58", "2026-13-01T00-00-00.000", "2026-12-31T23-59-58.123x",
                          "abcd-12-31T23-59-58.123"}) {
    EXPECT_FALSE(ParseFileTimeStamp(bad)) << bad;
  }
}

}  // namespace
}  // namespace hv::logger
