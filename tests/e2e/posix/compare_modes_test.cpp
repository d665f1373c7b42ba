// agent-sim compare-modes on simulated hosts: the collection modes agree on a generated host,
// and disagree, with a non-zero status and the first difference, where the host answers
// filtered queries in another order than it lists the class.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CompareModes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / e2e::Unique("hv-e2e-compare");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A generated host; edit, when given, changes the fixture before it is written.
  std::string GeneratedHost(const std::string& name, const std::function<void(nlohmann::json&)>& edit = {}) {
    const std::string path = (dir_ / (name + ".json")).string();
    auto gen = process::Run(testing::ProgramPath("sim-gen"), {"--vms", "6", "--seed", "11", "--out", path});
    EXPECT_TRUE(gen.ok() && gen->exit_code == 0) << (gen.ok() ? gen->stderr_text : gen.error().Text());
    if (edit) {
      nlohmann::json host = nlohmann::json::parse(std::ifstream(path));
      edit(host);
      std::ofstream(path, std::ios::trunc) << host.dump();
    }
    return path;
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Runs agent-sim compare-modes with args on the host fixture; returns status and output.
  std::pair<int, std::string> Compare(const std::string& host, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"compare-modes", "--pipe-prefix", e2e::Unique("hv-cmp")};
    if (!host.empty()) all.insert(all.end(), {"--env", "HYPERV_SIM_HOST=" + host});
    all.insert(all.end(), args.begin(), args.end());
    auto run = process::Run(testing::ProgramPath("agent-sim"), all);
    if (!run.ok()) {
      ADD_FAILURE() << run.error().Text();
      return {-1, ""};
    }
    return {run->exit_code, e2e::Lines(run->stdout_text) + e2e::Lines(run->stderr_text)};
  }

  std::filesystem::path dir_;
};

TEST_F(CompareModes, AgreeOnAGeneratedHost) {
  const auto [status, out] = Compare(GeneratedHost("host"));
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("compare-modes: running the plugin in perVM mode\n"));
  EXPECT_THAT(out, HasSubstr("compare-modes: running the plugin in bulk mode\n"));
  EXPECT_THAT(out, HasSubstr("\ninventory (/hyperv/inventory): the modes agree ("));
  EXPECT_THAT(out, HasSubstr("\nrelations (/hyperv/relations): the modes agree ("));
  EXPECT_THAT(out, HasSubstr("compare-modes: the collection modes agree on this host (exit status 0)\n"));
  // The answers were the same at once: no third run.
  EXPECT_THAT(out, Not(HasSubstr("once more"))) << out;
}

// A provider that answers a machine's adapters (a filtered query) in the reverse of its
// listing: the per-machine queries see them reversed, the bulk read in listing order. An
// HP_COLLECTIONMODE given to the plugin does not make both runs one mode.
TEST_F(CompareModes, SayWhereTheModesDifferAndEndWithStatusOne) {
  const std::string host = GeneratedHost("reversed", [](nlohmann::json& h) {
    h["wmi"]["root\\virtualization\\v2"]["Msvm_SyntheticEthernetPort"]["filteredOrder"] = "reversed";
  });
  const auto [status, out] = Compare(host, {"--env", "HP_COLLECTIONMODE=bulk"});
  EXPECT_EQ(status, 1) << out;
  EXPECT_THAT(out, HasSubstr("compare-modes: the answers differ; running the plugin in perVM mode once more"));
  EXPECT_THAT(out, HasSubstr("\ninventory (/hyperv/inventory): the modes DIFFER (two perVM runs gave the same bytes, "
                             "the bulk run others)\n  first difference at byte "));
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "(.|\n)*first difference at byte [0-9]+ \\(line 1, column [0-9]+\\), in guests\\[[0-9]+\\]"
                       "\\.networks\\[0\\]\\.macAddress; perVM [0-9]+ bytes, bulk [0-9]+ bytes\n"
                       "    perVM: \\.\\.\\.[^\n]+\n    bulk:  \\.\\.\\.[^\n]+\n {44}\\^\n(.|\n)*"));
  EXPECT_THAT(out, HasSubstr("\nrelations (/hyperv/relations): the modes agree ("));
  EXPECT_THAT(out, HasSubstr("compare-modes: the collection modes DIFFER on this host (exit status 1): set "
                             "\"collectionMode\": \"perVM\""));
}

// A failed run gives no verdict, even where both modes fail alike.
TEST_F(CompareModes, AFailedRunSaysWhyAndEndsWithStatusTwo) {
  const std::string no_hyperv = Write("no-hyperv.json", R"({"hostName": "HV09", "wmi": {}})");
  const std::string unreadable_host = Write("unreadable.json", "{");
  const std::string no_inventory_path = Write("config.json", R"({"PluginPath": {"processes": "/p"},
                                                                 "AgentPath": {"data": "/d"}})");
  struct Case {
    std::string host;
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      // Both modes answer 500 alike; the plugin's log records show why.
      {no_hyperv, {}, {"compare-modes: the perVM run failed:\n", "the request /hyperv/inventory was answered with HTTP 500: ",
                       "  its last log records:\n", "failedToFetchInventoryInfo"}},
      // The plugin ends at start: it is not waited for.
      {unreadable_host, {}, {"the request /hyperv/inventory failed: the plugin has ended (status 1)",
                             "the plugin ended with status 1 before agent-sim asked it to stop; its last line on "
                             "standard error: ", "invalid simulated host " + unreadable_host}},
      {"", {"--plugin", (dir_ / "absent-plugin").string()}, {"compare-modes: the perVM run failed:\n", "cannot start the plugin "}},
      {"", {"--config", no_inventory_path}, {"compare-modes: the configuration names no inventory path"}},
      {"", {"--config", (dir_ / "absent.json").string()}, {"compare-modes: cannot read the configuration: "}},
  };
  for (const auto& c : cases) {
    const auto [status, out] = Compare(c.host, c.args);
    EXPECT_EQ(status, 2) << out;
    for (const auto& want : c.want) EXPECT_THAT(out, HasSubstr(want)) << out;
    EXPECT_THAT(out, Not(HasSubstr("agree"))) << out;
  }
}

}  // namespace
}  // namespace hv
