/*
 * Exercises single broadcast passes without loops or timers. NewBroadcaster picks the broadcaster
 * for a key, and its Broadcast collects a report from the matching service, posts it through the
 * client and returns an error whose text is checked whole. The tests run on the calling thread, so
 * posts and log lines can be read as soon as Broadcast returns.
 */
#include "src/broadcast/broadcaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/broadcast/broadcast.h"
#include "tests/src/broadcast/env.h"

namespace hv::broadcast::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Record, WritesAndPrintsTheWrappedRecord) {
  Record r(FakeReport{"a<b", 7});
  EXPECT_EQ(*json::Marshal(r), "{\"name\":\"a\\u003cb\",\"count\":7}");
  EXPECT_EQ(Sprintf("%+v", r), "{Name:a<b Count:7}");
  EXPECT_EQ(Sprintf("%v", r), "{a<b 7}");
}

// Each kind: what it posts where, and how each of its failures reads.
TEST(Broadcasters, EachKindPostsItsRecordToItsBrokerPath) {
  struct Case {
    std::string key;
    std::string broker_path;
    // The expected body is worked out from the Env of the same case, since each Env has its own
    // fakes and reports.
    std::function<std::string(const Env&)> body;
  };
  const std::vector<Case> cases = {
      {"inventoryinfo", "/hyperv/inventory", [](const Env& e) { return PostedBody(e.inventory->report); }},
      {"relationsinfo", "/hyperv/relations", [](const Env& e) { return PostedBody(e.relations->report); }},
      {"performanceinfo", "/hyperv/performance", [](const Env& e) { return PostedBody(e.performance->report); }},
      {"genericperformancecounterinfo", "/hyperv/counters", [](const Env& e) { return PostedBody(e.counters->report); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Env env;
    auto broadcaster = NewBroadcaster(env.b, c.key, "txn-9");
    ASSERT_NE(broadcaster, nullptr);
    EXPECT_TRUE(broadcaster->Broadcast(env.root).ok());
    const auto posts = env.client->posts();
    // The Env is new for each case, so exactly one post also shows that a pass sends its record
    // once.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/agent/data");
    EXPECT_EQ(posts[0].broker_path, c.broker_path);
    EXPECT_EQ(posts[0].body, c.body(env));
  }
}

TEST(Broadcasters, FailuresReadAsTheirKindSays) {
  struct Case {
    std::string name;
    std::string key;
    // Sets up the fault in the fakes before the broadcaster is built and run.
    std::function<void(Env&)> arrange;
    std::string error;
  };
  // Service errors get a prefix that names the step that failed, and the counters have two such
  // steps: reading the configuration and collecting the summary. A client error passes through
  // without a prefix. Status 201 fails just as 500 does, so a success code other than 200 is not
  // enough.
  const std::vector<Case> cases = {
      {"inventory", "inventoryinfo", [](Env& e) { e.inventory->Fail("no vms"); },
       "failed to get inventory information; error no vms"},
      {"performance", "performanceinfo", [](Env& e) { e.performance->Fail("no objects"); },
       "failed to get Performance hosts information; error no objects"},
      {"counter file", "genericperformancecounterinfo",
       [](Env& e) { e.counters->config_error = "open hyperv_perf_counter_cfg.json: not found"; },
       "failed to load/read performance counter config; error open hyperv_perf_counter_cfg.json: not found"},
      {"counter summary", "genericperformancecounterinfo", [](Env& e) { e.counters->Fail("pdh failed"); },
       "failed to get performance counter summary; error pdh failed"},
      {"relations", "relationsinfo", [](Env& e) { e.relations->Fail("wmi down"); },
       "failed to get relations information; error wmi down"},
      {"status 500", "inventoryinfo", [](Env& e) { e.client->status = 500; }, "unable send data, response code 500"},
      {"status 201", "relationsinfo", [](Env& e) { e.client->status = 201; }, "unable send data, response code 201"},
      {"client error unchanged", "performanceinfo",
       [](Env& e) { e.client->error = "failed to connect to pipe 'out': i/o timeout"; },
       "failed to connect to pipe 'out': i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    c.arrange(env);
    auto broadcaster = NewBroadcaster(env.b, c.key, "txn-9");
    ASSERT_NE(broadcaster, nullptr);
    EXPECT_EQ(broadcaster->Broadcast(env.root).Text(), c.error);
  }
}

TEST(Broadcasters, CounterSummaryGetsTheConfigurationJustRead) {
  Env env;
  EXPECT_TRUE(NewBroadcaster(env.b, "genericperformancecounterinfo", "t")->Broadcast(env.root).ok());
  // The fake keeps the configuration it was handed for the summary, which proves that the value
  // read in the first step reaches the second.
  EXPECT_EQ(env.counters->seen_config, "counters.json");
}

TEST(Broadcasters, RelationsLogsTheRecordWithFieldNamesUnderItsLoadTransaction) {
  Env env;
  EXPECT_TRUE(NewBroadcaster(env.b, "relationsinfo", "txn-9")->Broadcast(env.root).ok());
  const auto lines = env.log->records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "DEBUG");
  EXPECT_EQ(lines[0].txn, "txn-9");
  // The space after the record is part of the message.
  EXPECT_EQ(lines[0].message, Sprintf("Relations data %+v ", env.relations->report));
  // The line above formats with the same %+v, so only this literal prefix proves that field names
  // are printed.
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("Relations data {Name: EndpointID:relations "));

  Env failing;
  failing.relations->Fail("x");
  EXPECT_FALSE(NewBroadcaster(failing.b, "relationsinfo", "txn-9")->Broadcast(failing.root).ok());
  EXPECT_THAT(failing.log->records(), IsEmpty());  // nothing collected, nothing printed
}

// A broadcaster keeps no memory of what it last sent: two passes over the same report give two
// posts with equal bodies.
TEST(Broadcasters, EveryPassPostsAgainEvenWhenNothingChanged) {
  Env env;
  auto broadcaster = NewBroadcaster(env.b, "inventoryinfo", "t");
  EXPECT_TRUE(broadcaster->Broadcast(env.root).ok());
  EXPECT_TRUE(broadcaster->Broadcast(env.root).ok());
  const auto posts = env.client->posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body);
}

TEST(Broadcasters, KindWithoutServiceOrUnknownKeyHasNoBroadcaster) {
  Env env;
  env.b.Services.InventoryInfo = nullptr;
  // The counter service itself is still set, so this shows that the counters need both services.
  env.b.Services.PerfCfgService = nullptr;  // the counters without their file
  EXPECT_EQ(NewBroadcaster(env.b, "inventoryinfo", "t"), nullptr);
  EXPECT_EQ(NewBroadcaster(env.b, "genericperformancecounterinfo", "t"), nullptr);
  EXPECT_NE(NewBroadcaster(env.b, "relationsinfo", "t"), nullptr);
  // Keys are matched with their case, so a capital letter makes the key unknown.
  EXPECT_EQ(NewBroadcaster(env.b, "Inventoryinfo", "t"), nullptr);
  EXPECT_EQ(NewBroadcaster(env.b, "hostsinfo", "t"), nullptr);
}

}  // namespace
}  // namespace hv::broadcast::testing
