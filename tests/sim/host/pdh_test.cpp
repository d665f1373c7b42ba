/*
 * Checks the simulated PDH counter interface on a host with Japanese display names and on one
 * without display names. The test fixture parses a JSON host, builds a SimPdh on it and keeps one
 * query open while a test runs; the localized tests then add counters, read samples, list an
 * object's items or look names up through it. Names take two routes: AddCounter and
 * EnumObjectItems expect display names, while AddEnglishCounter and the lookup by name expect
 * English ones. In the localized tests the listing and name calls are first asked for a size, then
 * for the data.
 */
#include "sim/pdh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/pdh/text.h"
#include "sim/host.h"

namespace hv::sim {
namespace {

using ::testing::ElementsAre;

// A Japanese host: the objects and counters are listed in English, their display names are
// Japanese, and one counter is left untranslated (it keeps its English name).
constexpr std::string_view kJapaneseHost = R"({
  "hostName": "HV01",
  "pdh": {
    "Processor": { "instances": ["_Total", "0"],
                   "counters": { "% Processor Time": { "_Total": 12.5, "0": 20 }, "Interrupts/sec": { "0": 7 } } },
    "Memory": { "instances": [], "counters": { "Available MBytes": { "": 2048 }, "% Processor Time": { "": 1 } } }
  },
  "pdhDisplayNames": {
    "Processor": "プロセッサ",
    "% Processor Time": "% プロセッサ時間",
    "Memory": "メモリ"
  }
})";

// Throws when the fixture does not parse, because callers use the result as a constructor
// argument, where an ASSERT could not stop the test. The exception keeps a SimPdh from being built
// without a host.
std::shared_ptr<const Host> Parsed(std::string_view fixture) {
  auto host = Host::Parse(fixture);
  if (!host.ok()) throw std::runtime_error(host.error().Text());
  return *host;
}

class LocalizedPdhTest : public ::testing::Test {
 protected:
  // The query is opened in the constructor's body, after query_ has received its initial 0; opened
  // any earlier, the handle would be overwritten by that initializer.
  LocalizedPdhTest() : pdh_(Parsed(kJapaneseHost)) { EXPECT_EQ(pdh_.OpenQuery(nullptr, 0, &query_), 0u); }
  ~LocalizedPdhTest() override { pdh_.CloseQuery(query_); }

  // The status of adding a path, by PdhAddCounterW or PdhAddEnglishCounterW.
  pdh::Status Add(const std::u16string& path, bool english) {
    pdh::CounterHandle counter = 0;
    const pdh::Status s = english ? pdh_.AddEnglishCounter(query_, path.c_str(), 0, &counter)
                                  : pdh_.AddCounter(query_, path.c_str(), 0, &counter);
    // A handle must come back exactly when the add succeeds. As counter starts at 0, this catches
    // both a success without a handle and a failure that still writes one.
    EXPECT_EQ(counter != 0, s == pdh::kErrorSuccess) << pdh::Utf16ToUtf8(path);
    return s;
  }

  SimPdh pdh_;
  pdh::QueryHandle query_ = 0;
};

// The object is resolved before the counter, which decides the status of a mixed path. For a
// Japanese object with "% Processor Time", AddCounter finds the object but not the counter and
// gives kCstatusNoCounter, while AddEnglishCounter already stops at the object with
// kCstatusNoObject. English matching ignores case, as the PROCESSOR row shows.
TEST_F(LocalizedPdhTest, AddCounterTakesDisplayNamesAndAddEnglishCounterEnglishOnes) {
  struct Case {
    std::u16string path;
    pdh::Status display;  // PdhAddCounterW
    pdh::Status english;  // PdhAddEnglishCounterW
  } cases[] = {
      {u"\\プロセッサ(*)\\% プロセッサ時間", 0, pdh::kCstatusNoObject},
      {u"\\Processor(*)\\% Processor Time", pdh::kCstatusNoObject, 0},
      {u"\\PROCESSOR(0)\\% processor time", pdh::kCstatusNoObject, 0},
      // An untranslated counter keeps its English name in both languages.
      {u"\\プロセッサ(*)\\Interrupts/sec", 0, pdh::kCstatusNoObject},
      {u"\\Processor(*)\\Interrupts/sec", pdh::kCstatusNoObject, 0},
      // Object and counter in two languages.
      {u"\\プロセッサ(*)\\% Processor Time", pdh::kCstatusNoCounter, pdh::kCstatusNoObject},
      {u"\\Processor(*)\\% プロセッサ時間", pdh::kCstatusNoObject, pdh::kCstatusNoCounter},
      {u"\\メモリ\\Available MBytes", 0, pdh::kCstatusNoObject},
      {u"\\Memory\\Available MBytes", pdh::kCstatusNoObject, 0},
      {u"\\Memory\\No Such Counter", pdh::kCstatusNoObject, pdh::kCstatusNoCounter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(c.path, false), c.display) << pdh::Utf16ToUtf8(c.path);
    EXPECT_EQ(Add(c.path, true), c.english) << pdh::Utf16ToUtf8(c.path);
  }
}

// A counter added either way reads the same values, after two samples.
TEST_F(LocalizedPdhTest, CountersAddedEitherWayReadTheSameValues) {
  pdh::CounterHandle display = 0, english = 0;
  const std::u16string display_path = u"\\プロセッサ(*)\\% プロセッサ時間";
  const std::u16string english_path = u"\\Processor(*)\\% Processor Time";
  ASSERT_EQ(pdh_.AddCounter(query_, display_path.c_str(), 0, &display), 0u);
  ASSERT_EQ(pdh_.AddEnglishCounter(query_, english_path.c_str(), 0, &english), 0u);
  // Processor time is a rate in PDH, worked out between two samples, so a single collection would
  // not be enough to format it.
  ASSERT_EQ(pdh_.CollectQueryData(query_), 0u);
  ASSERT_EQ(pdh_.CollectQueryData(query_), 0u);
  for (pdh::CounterHandle counter : {display, english}) {
    // The items hold a pointer and a double, hence the alignment. The buffer and its size are
    // declared inside the loop because size is passed by address and has to start at the full 256
    // for both counters.
    alignas(8) unsigned char buffer[256];
    std::uint32_t size = sizeof buffer, count = 0;
    ASSERT_EQ(pdh_.GetFormattedCounterArray(counter, pdh::kFmtDouble, &size, &count, buffer), 0u);
    ASSERT_EQ(count, 2u);
    std::vector<std::pair<std::string, double>> items;
    for (std::uint32_t i = 0; i < count; ++i) {
      pdh::FmtCounterValueItemDouble item;
      // Items lie kFmtItemSize bytes apart; copying one out avoids reading the raw byte buffer
      // through a struct pointer. The name is turned into a std::string while the buffer is still
      // alive.
      std::memcpy(&item, buffer + i * pdh::kFmtItemSize, sizeof item);
      items.emplace_back(pdh::LpOleStrToString(item.szName), item.FmtValue.Value);
    }
    // The wildcard path yields one item per instance, in the order of the fixture's "instances"
    // list, and ElementsAre checks that order too.
    EXPECT_THAT(items, ElementsAre(std::pair<std::string, double>{"_Total", 12.5}, std::pair<std::string, double>{"0", 20}));
  }
}

TEST_F(LocalizedPdhTest, EnumObjectItemsTakesTheDisplayNameAndListsDisplayNames) {
  std::uint32_t counters = 0, instances = 0;
  EXPECT_EQ(pdh_.EnumObjectItems(nullptr, nullptr, u"Processor", nullptr, &counters, nullptr, &instances,
                                 pdh::kPerfDetailWizard, 0),
            pdh::kCstatusNoObject);
  // Null lists make this a sizing call: it returns kMoreData and leaves in counters and instances
  // the lengths, in characters, that the two vectors need.
  ASSERT_EQ(pdh_.EnumObjectItems(nullptr, nullptr, u"プロセッサ", nullptr, &counters, nullptr, &instances,
                                 pdh::kPerfDetailWizard, 0),
            pdh::kMoreData);
  std::vector<pdh::PdhChar> counter_list(counters), instance_list(instances);
  ASSERT_EQ(pdh_.EnumObjectItems(nullptr, nullptr, u"プロセッサ", counter_list.data(), &counters,
                                 instance_list.data(), &instances, pdh::kPerfDetailWizard, 0),
            0u);
  EXPECT_THAT(pdh::ConvertWindowsStringList(counter_list), ElementsAre("% プロセッサ時間", "Interrupts/sec"));
  EXPECT_THAT(pdh::ConvertWindowsStringList(instance_list), ElementsAre("_Total", "0"));
}

// The name table: an English name gives its index, the index its display name; a name that
// appears in two objects has one index.
TEST_F(LocalizedPdhTest, LookupsTranslateEnglishNamesThroughTheirIndexes) {
  struct Case {
    std::u16string english;
    std::string display;
  } cases[] = {
      {u"Processor", "プロセッサ"},
      {u"% Processor Time", "% プロセッサ時間"},
      {u"interrupts/SEC", "Interrupts/sec"},
      {u"Memory", "メモリ"},
      {u"Available MBytes", "Available MBytes"},
  };
  std::vector<std::uint32_t> indexes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    std::uint32_t index = 0;
    ASSERT_EQ(pdh_.LookupPerfIndexByName(nullptr, c.english.c_str(), &index), 0u);
    // Windows gives counter names even indexes and their help texts odd ones; the simulated table
    // keeps to the even numbers.
    EXPECT_EQ(index % 2, 0u);
    indexes.push_back(index);
    std::uint32_t length = 0;
    // Asks for the length alone. For "Processor" the display name has 5 UTF-16 units, so 6 comes
    // back.
    ASSERT_EQ(pdh_.LookupPerfNameByIndex(nullptr, index, nullptr, &length), pdh::kMoreData);
    EXPECT_EQ(length, pdh::Utf8ToUtf16(c.display).size() + 1);  // with the terminating zero
    std::vector<pdh::PdhChar> name(length);
    // One character too few must fail and report the full length again, so that a caller can
    // enlarge its buffer and retry.
    std::uint32_t short_length = length - 1;
    EXPECT_EQ(pdh_.LookupPerfNameByIndex(nullptr, index, name.data(), &short_length), pdh::kMoreData);
    EXPECT_EQ(short_length, length);
    ASSERT_EQ(pdh_.LookupPerfNameByIndex(nullptr, index, name.data(), &length), 0u);
    EXPECT_EQ(pdh::LpOleStrToString(name.data()), c.display);
  }
  // Fixture order: Processor, its two counters, Memory, its new counter ("% Processor Time"
  // of Memory is the same name as Processor's).
  EXPECT_THAT(indexes, ElementsAre(11000u, 11002u, 11004u, 11006u, 11008u));
  std::uint32_t index = 0;
  // The lookup by name knows English names alone, so even a valid display name is not found.
  EXPECT_EQ(pdh_.LookupPerfIndexByName(nullptr, u"プロセッサ", &index), pdh::kStringNotFound);
  EXPECT_EQ(pdh_.LookupPerfIndexByName(nullptr, u"No Such Object", &index), pdh::kStringNotFound);
  std::uint32_t length = 64;
  std::vector<pdh::PdhChar> name(length);
  // 11010 is the first even number past the last entry, 11008; 11001 lies inside the range but is
  // odd. Both are refused although the buffer is large enough.
  EXPECT_EQ(pdh_.LookupPerfNameByIndex(nullptr, 11010, name.data(), &length), pdh::kInvalidArgument);
  EXPECT_EQ(pdh_.LookupPerfNameByIndex(nullptr, 11001, name.data(), &length), pdh::kInvalidArgument);
}

// A host without display names is an English one: both entry points take the English names,
// and the lookups give them back.
TEST(PdhTest, AHostWithoutDisplayNamesIsEnglish) {
  SimPdh pdh(Parsed(R"({"pdh": {"Processor": {"instances": ["0"], "counters": {"% Processor Time": {"0": 1}}}}})"));
  pdh::QueryHandle query = 0;
  ASSERT_EQ(pdh.OpenQuery(nullptr, 0, &query), 0u);
  pdh::CounterHandle a = 0, b = 0;
  EXPECT_EQ(pdh.AddCounter(query, u"\\Processor(*)\\% Processor Time", 0, &a), 0u);
  EXPECT_EQ(pdh.AddEnglishCounter(query, u"\\processor(0)\\% Processor Time", 0, &b), 0u);
  std::uint32_t index = 0;
  ASSERT_EQ(pdh.LookupPerfIndexByName(nullptr, u"% Processor Time", &index), 0u);
  std::uint32_t length = 32;
  std::vector<pdh::PdhChar> name(length);
  ASSERT_EQ(pdh.LookupPerfNameByIndex(nullptr, index, name.data(), &length), 0u);
  EXPECT_EQ(pdh::LpOleStrToString(name.data()), "% Processor Time");
  // On success length is changed from the buffer's 32 to what was used: 16 characters and the
  // terminating zero.
  EXPECT_EQ(length, 17u);
  EXPECT_EQ(pdh.CloseQuery(query), 0u);
}

}  // namespace
}  // namespace hv::sim
