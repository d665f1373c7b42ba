#include "sim/iscsi.h"

#include <gtest/gtest.h>

#include <string>

namespace hv::sim {
namespace {

std::shared_ptr<const Host> Parse(std::string_view text) {
  auto host = Host::Parse(text);
  EXPECT_TRUE(host.ok()) << host.error().Text();
  return host.ok() ? *host : nullptr;
}

// The fixture's targets in order; the devices of one session, of every target on it.
TEST(SimIscsiDiscovery, TargetsAndTheDevicesOfASession) {
  auto host = Parse(R"({"iscsi": {"targets": [
    {"targetName": "iqn.a", "session": [1, 2], "devices": ["a#b#c0#d", "a#b#c1#d"]},
    {"targetName": "iqn.b", "session": [1, 2], "devices": ["a#b#c2#d"]},
    {"targetName": "iqn.c", "session": [3, 4]}]}})");
  ASSERT_NE(host, nullptr);
  auto discovery = NewSimIscsiDiscovery(host);
  auto targets = discovery->ActiveTargetMappings();
  ASSERT_TRUE(targets.ok()) << targets.error().Text();
  const std::vector<iscsi::ISCSITargetMapping> want_targets = {
      {"iqn.a", {1, 2}}, {"iqn.b", {1, 2}}, {"iqn.c", {3, 4}}};
  EXPECT_EQ(*targets, want_targets);
  auto devices = discovery->DevicesForSession({1, 2});
  ASSERT_TRUE(devices.ok());
  const std::vector<iscsi::ISCSIDevice> want_devices = {
      {"iqn.a", "a#b#c0#d"}, {"iqn.a", "a#b#c1#d"}, {"iqn.b", "a#b#c2#d"}};
  EXPECT_EQ(*devices, want_devices);
  for (iscsi::ISCSISessionID none : {iscsi::ISCSISessionID{3, 4}, iscsi::ISCSISessionID{2, 1}}) {
    auto empty = discovery->DevicesForSession(none);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
  }
}

// A failing initiator fails both calls with its status, worded as the Windows discovery
// words a failing call of iscsidsc.dll, so both builds log the same line.
TEST(SimIscsiDiscovery, TheFixturesErrorFailsEveryCallAsTheDllWould) {
  auto host = Parse(R"({"iscsi": {"error": 1460, "targets": [{"targetName": "iqn.a", "session": [1, 2]}]}})");
  ASSERT_NE(host, nullptr);
  auto discovery = NewSimIscsiDiscovery(host);
  auto targets = discovery->ActiveTargetMappings();
  ASSERT_FALSE(targets.ok());
  EXPECT_EQ(targets.error().Text(), "ReportActiveIScsiTargetMappingsW failed: status 1460");
  EXPECT_EQ(targets.error().code(), OsCode::Win32(1460));
  auto devices = discovery->DevicesForSession({1, 2});
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().Text(), "GetDevicesForIScsiSessionW failed: status 1460");
}

}  // namespace
}  // namespace hv::sim
