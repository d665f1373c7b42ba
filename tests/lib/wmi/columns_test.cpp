#include <gtest/gtest.h>

#include "lib/wmi/client.h"

namespace hv::wmi {
namespace {

// A table's names are found without regard to case, whatever their lengths and shared
// beginnings, and only names of the table are found.
TEST(Columns, FindsEveryNameWithoutRegardToCaseAndNothingElse) {
  const Columns table({"Name", "ElementName", "Names", "a", "B", "InstanceID", "Instance", "NAMEX", "EnabledState"});
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"Name", 0},        {"name", 0},         {"NAME", 0},          {"elementname", 1}, {"Names", 2},
      {"A", 3},           {"b", 4},            {"instanceid", 5},    {"INSTANCE", 6},    {"namex", 7},
      {"enabledSTATE", 8}, {"", std::nullopt}, {"Nam", std::nullopt}, {"NameXY", std::nullopt},
      {"c", std::nullopt}, {"InstanceIDs", std::nullopt}, {"ElementNamf", std::nullopt},
  };
  for (const auto& [name, position] : cases) {
    EXPECT_EQ(table.Find(name), position) << name;
  }
}

// Of two names that differ only in case, the first is the one found.
TEST(Columns, OfNamesDifferingOnlyInCaseTheFirstIsFound) {
  const Columns table({"Caption", "caption", "CAPTION"});
  EXPECT_EQ(table.Find("caption"), 0u);
  EXPECT_EQ(table.Find("CAPTION"), 0u);
}

}  // namespace
}  // namespace hv::wmi
