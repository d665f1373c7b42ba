/*
 * Checks the text that the table renderers build, with literal strings and JSON going in and the
 * returned string compared in whole or in part. No pipe or plugin process is involved. The table
 * test splits its output into lines to check widths and cells, while the other tests look at whole
 * strings or fragments, so a change in spacing, rounding or placeholders shows up here.
 */
#include "tools/agent-sim/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hv::agentsim {
namespace {

using ::testing::HasSubstr;

// A final newline adds no empty last element, so the size is the number of printed lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RenderTable, FitsTheWidthByCuttingTheWidestColumnsWithAMarker) {
  const std::vector<std::string> headers = {"NAME", "STATE", "IPS"};
  const std::string ips = "10.0.0.1,10.0.0.2,fe80::1,fe80::2,fe80::3,192.168.100.200";
  const std::vector<std::vector<std::string>> rows = {{"web01", "Running (2)", ips}, {"db01", "Off (3)", "-"}};

  const std::string wide = RenderTable(headers, rows, 0);
  EXPECT_THAT(wide, HasSubstr(ips));  // no width: nothing cut

  const std::string fitted = RenderTable(headers, rows, 40);
  for (const auto& line : LinesOf(fitted)) EXPECT_LE(line.size(), 40u) << line;
  const auto lines = LinesOf(fitted);
  // The header, the rule under it and two rows.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 4), "NAME");
  // The first two columns take 5 and 11 characters plus two gaps of 2, which leaves 20 of the 40
  // for IPS: 17 characters of the addresses and the 3 of the marker.
  EXPECT_THAT(lines[2], HasSubstr("web01  Running (2)  10.0.0.1,10.0.0.2"));  // the narrow columns stay whole
  EXPECT_EQ(lines[2].substr(lines[2].size() - 3), "...");
  EXPECT_EQ(lines[3], "db01   Off (3)      -");

  // Too narrow for the headers and the narrowest cells: each column keeps max(header, 8).
  const std::string tight = RenderTable({"A", "LONG HEADER"}, {{std::string(30, 'x'), std::string(30, 'y')}}, 10);
  const auto tight_lines = LinesOf(tight);
  // The minimum widths win over the requested 10: max(1, 8) = 8 and max(11, 8) = 11, so with the
  // gap a full row is 21 wide.
  EXPECT_EQ(tight_lines[0], "A         LONG HEADER");
  EXPECT_EQ(tight_lines[2], "xxxxx...  yyyyyyyy...");
}

TEST(CodeNames, TranslatedWithTheCodeBesideAndUnknownCodesKept) {
  EXPECT_EQ(VmStateName("2"), "Running (2)");
  EXPECT_EQ(VmStateName("32769"), "Saved (32769)");
  EXPECT_EQ(VmStateName("77"), "state 77");
  EXPECT_EQ(VmStateName(""), "-");
  EXPECT_EQ(ReplicationStateName("3"), "Replicating (3)");
  EXPECT_EQ(ReplicationStateName("99"), "state 99");
}

TEST(RenderVirtualization, ShowsEachValueInItsUnit) {
  // Sections that are null, or whose Metric or Instances is null, must be passed over without
  // failing.
  const auto summary = nlohmann::ordered_json::parse(R"({
    "LogicalProcessor": {"Metric": {"PercentTotalTime": 36.577, "ContextSwitchesPerSec": 6899.479}, "Instances": null},
    "VirtualNetworkAdapter": {"Metric": null, "Instances": [{"Name": "nic", "Metric": {"BytesPerSec": 3485490}}]},
    "DynamicMemoryBalancer": {"Metric": null, "Instances": [{"Name": "System Balancer",
        "Metric": {"AvailableMemoryBytes": 71434030284.8, "AveragePressure": 29.757}}]},
    "ClusterCSVFileSystem": {"Metric": null, "Instances": [{"Name": "Volume1",
        "Metric": {"IOWriteAvgQueueLength": 1.169, "IOReadLatency": 0.009}}]},
    "RootVirtualProcessor": null, "VirtualProcessor": null, "DynamicMemoryVM": null})");
  const std::string text = RenderVirtualization(summary);
  EXPECT_THAT(text, HasSubstr("36.6 %"));
  EXPECT_THAT(text, HasSubstr("6899.479/s"));
  // 3485490 / 1048576 = 3.32, shown with one decimal.
  EXPECT_THAT(text, HasSubstr("3.3 MiB/s"));
  EXPECT_THAT(text, HasSubstr("66.5 GiB"));
  EXPECT_THAT(text, HasSubstr("29.757"));
  // The latency is given in seconds: 0.009 becomes 9.0 ms.
  EXPECT_THAT(text, HasSubstr("9.0 ms"));
  EXPECT_THAT(text, Not(HasSubstr("71434030284.8")));
}

TEST(RenderRecord, TheVersionAndTheProcessListAreRecordsTooButOtherBodiesAreNot) {
  auto version = RenderRecord(R"({"type":"","buildCommitSHA":"abc","serviceVersion":"1.0.610"})", std::nullopt);
  ASSERT_TRUE(version);
  // Values line up after the longest key and its colon, and an empty value shows as "-".
  EXPECT_EQ(*version, "type:           -\nbuildCommitSHA: abc\nserviceVersion: 1.0.610\n");
  auto processes = RenderRecord(R"([{"name":"System"},{"name":"vmms.exe"}])", std::nullopt);
  ASSERT_TRUE(processes);
  EXPECT_EQ(*processes, "2 process(es)\nNAME\n--------\nSystem\nvmms.exe\n");
  // An empty result makes the caller print the body as it came; one extra key such as pid is
  // enough to stop an array from counting as the process list.
  for (const char* other : {"STOP NOW", "ErrInvalidPluginPath", R"([{"name":"x","pid":1}])", "[1,2]", R"({"a":1})"}) {
    EXPECT_FALSE(RenderRecord(other, std::nullopt)) << other;
  }
}

}  // namespace
}  // namespace hv::agentsim
