// The detected office: change detection, its events and the clear on every sign-in change.

#include "activity/detected_office.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEvent = "detected-office-changed";
const DetectedOffice kHq{"7f0c", "Head office"};

// The raw payload text of each detected-office event, in emission order.
std::vector<std::string> payloads(const testing::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.shell->events(kEvent)) out.push_back(e.payload);
  return out;
}

// Each row starts from a fresh app with `held` already stored, then sets `set` once. An event is
// emitted only when the value changes; the uuid comparison is case-sensitive, and a different name
// alone counts as a change.
TEST(DetectedOffice, SetCases) {
  const std::string hq_json = R"({"uuid":"7f0c","name":"Head office"})";
  struct Row {
    const char* name;
    std::optional<DetectedOffice> held;
    std::optional<DetectedOffice> set;
    std::vector<std::string> events;
    std::string answer;  // get_detected_office afterwards
  };
  const std::vector<Row> rows = {
      {"office while none", std::nullopt, kHq, {hq_json}, hq_json},
      {"same office twice", kHq, kHq, {}, hq_json},
      {"same uuid, other name",
       kHq,
       DetectedOffice{"7f0c", "Branch"},
       {R"({"uuid":"7f0c","name":"Branch"})"},
       R"({"uuid":"7f0c","name":"Branch"})"},
      {"letter case differs",
       kHq,
       DetectedOffice{"7F0C", "Head office"},
       {R"({"uuid":"7F0C","name":"Head office"})"},
       R"({"uuid":"7F0C","name":"Head office"})"},
      {"none while office", kHq, std::nullopt, {"null"}, "null"},
      {"none while none", std::nullopt, std::nullopt, {}, "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeApp app;
    auto state = std::make_shared<DetectedOfficeState>();
    state->office = row.held;
    // `set_detected_office` finds the state through the handle, so it must be managed first.
    app.handle.manage(state);
    set_detected_office(app.handle, row.set);
    EXPECT_EQ(payloads(app), row.events);
    EXPECT_EQ(detected_office_response(*state).text, row.answer);
  }
}

// Clearing with nothing held emits nothing; with an office held it emits one "null", for two
// events in total.
TEST(DetectedOffice, ClearAnnouncesOnlyWhenAnOfficeWasHeld) {
  testing::FakeApp app;
  auto state = std::make_shared<DetectedOfficeState>();
  app.handle.manage(state);
  EXPECT_EQ(detected_office_response(*state).text, "null");
  clear_detected_office(app.handle);
  EXPECT_TRUE(payloads(app).empty());
  set_detected_office(app.handle, kHq);
  clear_detected_office(app.handle);
  EXPECT_EQ(payloads(app).back(), "null");
  EXPECT_EQ(payloads(app).size(), 2u);
}

// No state is managed here, so set and clear emit nothing and do not fail.
TEST(DetectedOffice, UnregisteredStateIsIgnored) {
  testing::FakeApp app;
  set_detected_office(app.handle, kHq);
  clear_detected_office(app.handle);
  EXPECT_TRUE(payloads(app).empty());
}

TEST(DetectedOffice, EverySignInChangeClearsWithOneNullEvent) {
  testing::FakeApp app;
  auto state = std::make_shared<DetectedOfficeState>();
  app.handle.manage(state);
  // The sink watches this channel; each later published value counts as a sign-in change.
  auto [tx, rx] = rt::watch_channel(AuthState{1, true});
  auto sink = new_detected_office_sink(app.handle, rx);

  sink->set(kHq);
  ASSERT_EQ(payloads(app).size(), 1u);
  tx.send({2, false});
  // The clear happens off the test thread, so the test waits for the second event instead of
  // checking at once.
  ASSERT_TRUE(app.shell->wait_for_events(kEvent, 2, 2s));
  EXPECT_EQ(payloads(app)[1], "null");
  EXPECT_EQ(detected_office_response(*state).text, "null");

  // A change while no office is held announces nothing; the next one with an office does.
  tx.send({3, true});
  // The absence of an event can only be shown by waiting a while and counting.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(payloads(app).size(), 2u);
  sink->set(kHq);
  tx.send({4, true});
  ASSERT_TRUE(app.shell->wait_for_events(kEvent, 4, 2s));
  // The short wait would catch any extra event emitted after the fourth.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(payloads(app),
            (std::vector<std::string>{R"({"uuid":"7f0c","name":"Head office"})", "null",
                                      R"({"uuid":"7f0c","name":"Head office"})", "null"}));
}

TEST(DetectedOffice, ChangesBeforeTheSinkExistsAreNotReported) {
  testing::FakeApp app;
  auto state = std::make_shared<DetectedOfficeState>();
  state->office = kHq;
  app.handle.manage(state);
  auto [tx, rx] = rt::watch_channel(AuthState{1, true});
  // A value published before the sink is made is treated as already seen, so it clears nothing.
  tx.send({2, true});  // already published when the sink is made: counts as seen
  auto sink = new_detected_office_sink(app.handle, rx);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(payloads(app).empty());
}

}  // namespace
}  // namespace quillora
