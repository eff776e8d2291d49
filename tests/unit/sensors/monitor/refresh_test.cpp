// Enumeration over a fake platform, and one refresh: cache, line, event and payload.
#include "sensors/monitor/refresh.hpp"

#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "sensors/monitor/enumerate.hpp"
#include "sensors/sensor.hpp"
#include "support/fake_app.hpp"
#include "unit/sensors/monitor/edid_builder.hpp"
#include "unit/sensors/monitor/fake_displays.hpp"

namespace quillora {
namespace {

using testing::FakeApp;
using testing::FakeDisplaySource;

// Builds a fake platform monitor whose device_id is derived from its name. With with_edid true,
// the EDID carries serial 0x1234 and a name descriptor holding the name, which the refresh test
// reads back as displayName. With with_edid false the edid member stays default.
platform::DisplayMonitor monitor(std::string name, bool built_in = false, bool with_edid = true) {
  platform::DisplayMonitor m;
  m.device_name = name;
  m.device_string = "DisplayPort";
  m.device_id = "/sys/devices/drm/" + name;
  m.built_in = built_in;
  if (with_edid) {
    testing::EdidFields f;
    f.serial = 0x1234;
    f.descriptors = {testing::name_descriptor(name)};
    m.edid = testing::build_edid(f);
  }
  return m;
}

// Dereferences the result without checking it, so callers must first assert has_value.
std::vector<std::string> names(const MonitorResult& result) {
  std::vector<std::string> out;
  for (const auto& info : *result) out.push_back(info.deviceName);
  return out;
}

// Adapters are visited in the order given, and each keeps its own monitor order. The built-in
// panel is skipped, and card1 contributes nothing. At this stage every entry has unrecognized
// false, including a2m0, which has no EDID.
TEST(EnumerateMonitors, AdapterOrderAndBuiltInPanelsLeftOut) {
  FakeDisplaySource source;
  source.set({{"card0", {monitor("a0m0"), monitor("panel", true), monitor("a0m1")}},
              {"card1", {}},
              {"card2", {monitor("a2m0", false, false)}}});
  auto result = enumerate_monitors(source);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(names(result), (std::vector<std::string>{"a0m0", "a0m1", "a2m0"}));
  for (const auto& info : *result) EXPECT_FALSE(info.unrecognized) << info.deviceName;

  // A source with no adapters gives an empty success, not an error.
  source.set({});
  EXPECT_TRUE(enumerate_monitors(source)->empty());
}

// Registers the cache with the app handle and keeps a pointer so tests can read it after a
// refresh. The optional receiver lets a test build a rig without a sender, or reset the receiver
// to close the channel.
struct RefreshRig {
  FakeApp app;
  std::shared_ptr<MonitorCache> cache = std::make_shared<MonitorCache>();
  FakeDisplaySource source;
  std::optional<rt::UnboundedReceiver<SensorPayload>> payloads;

  explicit RefreshRig(bool with_sender = true) {
    app.handle.manage(cache);
    if (with_sender) {
      auto [tx, rx] = rt::unbounded_channel<SensorPayload>();
      // The sender end is wrapped and managed on the handle, where the refresh looks for it. The
      // receiver end stays here for drain.
      app.handle.manage(std::make_shared<SensorPayloadSender>(SensorPayloadSender{tx}));
      payloads.emplace(std::move(rx));
    }
  }

  // The stderr log line is the observable summary of a refresh, so it is captured around the call
  // and returned.
  std::string refresh(std::string_view reason) {
    ::testing::internal::CaptureStderr();
    refresh_monitors_and_emit(app.handle, source, reason);
    return ::testing::internal::GetCapturedStderr();
  }

  // Reads until try_recv yields nothing. It must only be called while payloads holds a receiver,
  // and std::get throws if a payload holds another alternative.
  std::vector<SensorPayload::Monitors> drain() {
    std::vector<SensorPayload::Monitors> out;
    while (auto payload = payloads->try_recv())
      out.push_back(std::get<SensorPayload::Monitors>(payload->items));
    return out;
  }
};

// Before any refresh, both accessors report "Not initialized". The first refresh logs the count,
// caches both monitors, emits one monitors-updated event carrying the list JSON, and sends one
// payload holding only the recognised monitor. A second identical refresh logs "(unchanged, no
// emit)" and sends nothing.
TEST(RefreshMonitors, FirstRefreshAnnouncesThenUnchangedIsQuiet) {
  RefreshRig rig;
  EXPECT_EQ(cached_result(*rig.cache).error(), "Not initialized");
  EXPECT_EQ(get_monitor_info(*rig.cache).error(), "Not initialized");
  rig.source.set({{"card0", {monitor("DP-1"), monitor("HDMI-A-1", false, false)}}});

  EXPECT_EQ(rig.refresh("startup"), "[monitor] refresh (startup): 2 display(s) detected\n");
  auto cached = cached_result(*rig.cache);
  ASSERT_TRUE(cached.has_value());
  ASSERT_EQ(cached->size(), 2u);
  EXPECT_FALSE((*cached)[0].unrecognized);
  EXPECT_TRUE((*cached)[1].unrecognized);  // no EDID: no product code, no serial

  auto events = rig.app.shell->events("monitors-updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, monitor_info_list_json(*cached));
  EXPECT_EQ(get_monitor_info(*rig.cache)->text, events[0].payload);
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1u);  // the unrecognised monitor is left out
  EXPECT_EQ(sent[0][0].displayName, "DP-1");

  EXPECT_EQ(rig.refresh("followup"),
            "[monitor] refresh (followup): 2 display(s) detected (unchanged, no emit)\n");
  EXPECT_EQ(rig.app.shell->events("monitors-updated").size(), 1u);
  EXPECT_TRUE(rig.drain().empty());
}

// An uninitialised cache and an empty enumeration differ, so the first empty refresh still emits
// "[]" and an empty payload.
TEST(RefreshMonitors, ZeroMonitorsOnTheFirstRefreshIsAChange) {
  RefreshRig rig;
  EXPECT_EQ(rig.refresh("startup"), "[monitor] refresh (startup): 0 display(s) detected\n");
  auto events = rig.app.shell->events("monitors-updated");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "[]");
  auto sent = rig.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].empty());
}

// Equality is order-sensitive, so swapping A and B counts as a change. Three refreshes give three
// events and three payloads.
TEST(RefreshMonitors, ChangesAreAnnouncedIncludingReorder) {
  RefreshRig rig;
  rig.source.set({{"card0", {monitor("A"), monitor("B")}}});
  rig.refresh("startup");
  rig.source.set({{"card0", {monitor("B"), monitor("A")}}});
  EXPECT_EQ(rig.refresh("callback"), "[monitor] refresh (callback): 2 display(s) detected\n");
  rig.source.set({{"card0", {monitor("B")}}});
  EXPECT_EQ(rig.refresh("followup"), "[monitor] refresh (followup): 1 display(s) detected\n");
  EXPECT_EQ(rig.app.shell->events("monitors-updated").size(), 3u);
  EXPECT_EQ(rig.drain().size(), 3u);
}

// A missing sender or a dropped receiver must not stop caching or event emission. The second
// refresh of closed still replaces the cache with the empty list.
TEST(RefreshMonitors, WithoutSenderOrWithClosedChannelStillCachesAndEmits) {
  RefreshRig no_sender(false);
  no_sender.source.set({{"card0", {monitor("A")}}});
  no_sender.refresh("startup");
  EXPECT_EQ(no_sender.app.shell->events("monitors-updated").size(), 1u);
  EXPECT_EQ(cached_result(*no_sender.cache)->size(), 1u);

  RefreshRig closed;
  closed.payloads.reset();  // the pipeline is gone
  closed.source.set({{"card0", {monitor("A")}}});
  closed.refresh("startup");
  closed.source.set({});
  closed.refresh("callback");
  EXPECT_EQ(closed.app.shell->events("monitors-updated").size(), 2u);
  EXPECT_TRUE(cached_result(*closed.cache)->empty());
}

}  // namespace
}  // namespace quillora
