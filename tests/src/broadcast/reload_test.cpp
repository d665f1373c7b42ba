#include "src/handlers/reload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "lib/context/reload_slots.h"
#include "tests/src/broadcast/env.h"

namespace hv::handlers {
namespace {

using namespace std::chrono_literals;
using broadcast::testing::Env;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Replaces the stored-configuration reader for one test.
class StoredConfig {
 public:
  explicit StoredConfig(config::LoadStoredConfigFunc fn) : saved_(config::LoadStoredConfig) {
    config::LoadStoredConfig = std::move(fn);
  }
  ~StoredConfig() { config::LoadStoredConfig = saved_; }

 private:
  config::LoadStoredConfigFunc saved_;
};

// The broadcast environment shared with start-up, plus the handler's own pieces.
struct ReloadEnv {
  ReloadEnv() {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    env.reload = ctx;
    env.cancel_reload = cancel;
    slots = std::make_shared<context::ReloadSlots>(ctx, cancel);
    env.b.Cfg.BroadcastInterval = {{"inventoryinfo", "1m"}};
  }
  std::shared_ptr<PipeHandler> Handler() {
    return NewReloadHandler(env.log, shared, env.root, env.cancel_root, slots, pause_clock);
  }

  Env env;
  // The handler and start-up share one record; aliasing keeps it owned by env.
  std::shared_ptr<broadcast::Broadcast> shared{std::shared_ptr<broadcast::Broadcast>(), &env.b};
  std::shared_ptr<context::ReloadSlots> slots;
  context::FakeClock pause_clock;  // the 2 s pause, auto-advancing
};

TEST(ReloadHandler, UnreadableConfigurationIsAnErrorAndTheLoopsKeepRunning) {
  ReloadEnv r;
  r.env.b.Load(r.env.root, r.env.reload, "txn-start");
  ASSERT_TRUE(r.env.clock.WaitForSleepers(1));
  StoredConfig stored([] { return Result<config::Config>(Error("open /etc/plugin.json: no such file or directory")); });

  Result<protocol::Response> answer = r.Handler()->Handle(protocol::NewRequest());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().Text(), "open /etc/plugin.json: no such file or directory");

  const auto errors = r.env.log->records();
  const auto& last = errors.back();
  EXPECT_EQ(last.level, "ERROR");
  EXPECT_EQ(last.message, " ReloadConfig() error: open /etc/plugin.json: no such file or directory");
  EXPECT_EQ(last.txn.size(), 36u);  // a fresh transaction ID
  EXPECT_NE(last.txn, "txn-start");

  EXPECT_FALSE(r.env.reload.Done());
  EXPECT_TRUE(r.slots->Ctx() == r.env.reload);
  EXPECT_THAT(r.pause_clock.Requested(), IsEmpty());
  EXPECT_EQ(r.env.loops->Running(), 1u);
  r.env.clock.Advance(1min);  // the old loop still broadcasts
  EXPECT_TRUE(r.env.client->WaitForPosts(1));
}

TEST(ReloadHandler, SuccessRestartsTheLoopsWithTheNewIntervalAndAnswersAfterwards) {
  ReloadEnv r;
  r.env.b.Load(r.env.root, r.env.reload, "txn-start");
  ASSERT_TRUE(r.env.clock.WaitForSleepers(1));

  config::Config updated = r.env.b.Cfg;
  updated.BroadcastInterval = {{"inventoryinfo", "2m"}, {"relationsinfo", "5m"}};
  updated.BrokerDataPath.InventoryBrokerPath = "/hyperv/inventory2";
  StoredConfig stored([&] { return Result<config::Config>(updated); });

  Result<protocol::Response> answer = r.Handler()->Handle(protocol::NewRequest());
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body.value_or(""), "\"Config Reload Success\"");

  // The old reload context was cancelled, the pause asked of the clock, a fresh context stored.
  EXPECT_TRUE(r.env.reload.Done());
  EXPECT_THAT(r.pause_clock.Requested(), ElementsAre(2s));
  const context::Context fresh = r.slots->Ctx();
  EXPECT_FALSE(fresh == r.env.reload);
  EXPECT_FALSE(fresh.Done());
  EXPECT_FALSE(r.env.root.Done());
  EXPECT_EQ(r.env.b.Cfg, updated);

  // Old loop ended with its reload line; new loops run with the new intervals under the new ID.
  ASSERT_TRUE(r.env.log->WaitFor("INFO", "inventoryinfo Broadcaster: reload signal received"));
  ASSERT_TRUE(r.env.log->WaitFor("INFO", "started broadcast loop for inventoryinfo Broadcaster with 2m0s timeout"));
  ASSERT_TRUE(r.env.log->WaitFor("INFO", "started broadcast loop for relationsinfo Broadcaster with 5m0s timeout"));
  std::string reload_txn;
  for (const auto& line : r.env.log->records()) {
    if (line.message.starts_with("Updated Config ")) {
      reload_txn = line.txn;
      EXPECT_THAT(line.message, HasSubstr("BroadcastInterval:map[inventoryinfo:2m relationsinfo:5m]"));
    }
    if (line.message.find("2m0s timeout") != std::string::npos) {
      EXPECT_EQ(line.txn, reload_txn);
    }
  }
  EXPECT_EQ(reload_txn.size(), 36u);

  ASSERT_TRUE(r.env.clock.WaitForSleepers(2));
  r.env.clock.Advance(2min);  // the new inventory loop's first timed post, on the new broker path
  ASSERT_TRUE(r.env.client->WaitForPosts(1));
  EXPECT_EQ(r.env.client->posts()[0].broker_path, "/hyperv/inventory2");

  // A second reload cancels the context the first one stored.
  Result<protocol::Response> again = r.Handler()->Handle(protocol::NewRequest());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(fresh.Done());
  EXPECT_FALSE(r.slots->Ctx().Done());
}

}  // namespace
}  // namespace hv::handlers
