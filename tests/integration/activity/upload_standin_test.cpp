// Upload outcomes with the real API client against the backend stand-in over loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "activity/pipeline.hpp"
#include "activity/upload.hpp"
#include "api/client.hpp"
#include "auth/token_provider.hpp"
#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_app.hpp"
#include "unit/activity/fakes.hpp"
#include "unit/auth/fake_platform.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::Journal;
using testing::StandIn;

constexpr const char* kActivityPath = "/sensors/v1/activity";
constexpr const char* kOfficeEvent = "detected-office-changed";
const HttpClientOptions kHttp{.connect_timeout = 2s, .total_timeout = 3s, .ca_file = {}};

// A loopback port with nothing listening: connecting to it is refused.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Forwards to the real sink and notes the call, so its order against the heartbeat shows.
class JournalingSink final : public DetectedOfficeSink {
 public:
  JournalingSink(std::shared_ptr<Journal> journal, std::shared_ptr<DetectedOfficeSink> real)
      : journal_(std::move(journal)), real_(std::move(real)) {}
  void set(std::optional<DetectedOffice> office) override {
    journal_->add(office ? "office:" + office->name : std::string("office:none"));
    real_->set(std::move(office));
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<DetectedOfficeSink> real_;
};

// Sends through the first client until told to switch to the second.
class SwitchingCalls final : public ActivityCalls {
 public:
  SwitchingCalls(std::shared_ptr<ActivityCalls> first, std::shared_ptr<ActivityCalls> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void switch_over() { switched_ = true; }
  rt::Task<ActivityOutcome> send_activity(UtcTime at, std::vector<NetworkActivityItem> n,
                                          std::vector<MonitorActivityItem> m) override {
    auto& target = switched_ ? second_ : first_;
    co_return co_await target->send_activity(at, std::move(n), std::move(m));
  }
  rt::Task<HeartbeatOutcome> send_heartbeat(UtcTime at) override {
    auto& target = switched_ ? second_ : first_;
    co_return co_await target->send_heartbeat(at);
  }

 private:
  std::shared_ptr<ActivityCalls> first_, second_;
  std::atomic<bool> switched_{false};
};

SensorPayload network_payload(std::string gateway) {
  NetworkActivityItem item;
  item.isDefault = true;
  item.gatewayIp = std::move(gateway);
  item.subnets = {"10.1.0.0/16"};
  return SensorPayload{SensorPayload::Networks{item}};
}

SensorPayload monitor_payload(std::string serial) {
  MonitorActivityItem item;
  item.serialNumber = std::move(serial);
  item.productCode = "0xA0B1";
  return SensorPayload{SensorPayload::Monitors{item}};
}

class UploadAgainstStandIn : public ::testing::Test {
 protected:
  UploadAgainstStandIn() {
    platform.secrets->set_token("stored-refresh");
    standin.accept_refresh_token("stored-refresh");
    app.handle.manage(log);
    app.handle.manage(office_state);
  }

  std::shared_ptr<ApiClient> client_for(const std::string& origin) {
    return ApiClient::create(provider, ApiClientOptions{origin, kHttp});
  }
  void accept(SensorPayload payload) {
    last.insert_or_assign(payload_kind(payload), payload);
    slots.at(payload_kind(payload))->set(std::move(payload));
  }
  void upload(ActivityCalls& through) {
    rt::block_on(upload_activity(slots, last, through, heartbeat, sink, auth, app.handle));
  }
  std::vector<nlohmann::json> activity_requests() const {
    std::vector<nlohmann::json> out;
    for (auto& r : standin.requests())
      if (r["path"] == kActivityPath)
        out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
    return out;
  }
  std::vector<std::string> office_events() const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->events(kOfficeEvent)) out.push_back(e.payload);
    return out;
  }

  testing::FakeAuthPlatform platform;
  StandIn standin;
  std::shared_ptr<TokenProvider> provider = TokenProvider::create(
      "device-1", true, BackendAccess{standin.origin(), HttpClient::create(kHttp)});
  std::shared_ptr<ActivityCalls> backend = api_client_calls(client_for(standin.origin()));
  testing::FakeApp app;
  std::shared_ptr<ActivityLog> log = std::make_shared<ActivityLog>();
  std::shared_ptr<DetectedOfficeState> office_state = std::make_shared<DetectedOfficeState>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  testing::RecordingHeartbeat heartbeat{journal};
  rt::WatchReceiver<AuthState> auth = provider->subscribe();
  JournalingSink sink{journal, new_detected_office_sink(app.handle, provider->subscribe())};
  PendingSlots slots = make_pending_slots();
  LastPayloads last;
};

TEST_F(UploadAgainstStandIn, SuccessWithOfficeStartsHeartbeatBeforeSettingTheOffice) {
  accept(network_payload("10.1.0.1"));
  accept(monitor_payload("SN1"));
  upload(*backend);

  const auto entries = log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, ActivityStatus::sent()) << activity_log_response(*log).text;
  EXPECT_TRUE(entries[0].resolvedAt.has_value());
  EXPECT_EQ(journal->lines(),
            (std::vector<std::string>{"stop", "start", "office:Stand-in Office"}));
  EXPECT_EQ(office_events(),
            std::vector<std::string>{
                R"({"uuid":"00000000-0000-4000-8000-000000000001","name":"Stand-in Office"})"});
  EXPECT_EQ(detected_office_response(*office_state).text, office_events().back());

  const auto bodies = activity_requests();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["capturedAt"], timestamp_text(entries[0].capturedAt));
  EXPECT_EQ(bodies[0]["networks"][0]["gatewayIp"], "10.1.0.1");
  EXPECT_EQ(bodies[0]["monitors"][0]["serialNumber"], "SN1");
}

TEST_F(UploadAgainstStandIn, SuccessWithoutOfficeClearsItAndLeavesHeartbeatStopped) {
  struct Row {
    const char* name;
    std::string body;
  };
  const Row rows[] = {{"null office", R"({"detectedOffice":null})"},
                      {"no member", "{}"},
                      {"empty body", ""},
                      {"office without name", R"({"detectedOffice":{"uuid":"x"}})"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_detected_office(app.handle, DetectedOffice{"held", "Held office"});
    const auto events_before = office_events().size();
    standin.answer(kActivityPath, 200, row.body);
    accept(network_payload("10.1.0.1"));
    upload(*backend);
    EXPECT_EQ(log->activity_log_snapshot().back().status, ActivityStatus::sent());
    EXPECT_EQ(journal->lines().back(), "office:none");
    EXPECT_EQ(office_events().size(), events_before + 1);
    EXPECT_EQ(office_events().back(), "null");
  }
  for (const auto& line : journal->lines()) EXPECT_NE(line, "start");
}

TEST_F(UploadAgainstStandIn, ServerErrorMarksTheEntryFailed) {
  set_detected_office(app.handle, DetectedOffice{"held", "Held office"});
  standin.answer(kActivityPath, 500, "");
  accept(network_payload("10.1.0.1"));
  upload(*backend);
  const auto entries = log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status,
            ActivityStatus::failed("Backend returned 500 Internal Server Error"));
  EXPECT_EQ(journal->lines(), std::vector<std::string>{"stop"});
  EXPECT_NE(
      activity_log_response(*log).text.find(
          R"("status":{"state":"failed","reason":"Backend returned 500 Internal Server Error"})"),
      std::string::npos);
  EXPECT_EQ(detected_office_snapshot(*office_state), (DetectedOffice{"held", "Held office"}));
}

TEST_F(UploadAgainstStandIn, RefusedConnectionKeepsTheEntryQueuedForTheRetry) {
  SwitchingCalls switching(
      api_client_calls(client_for("http://127.0.0.1:" + std::to_string(closed_port()))), backend);
  accept(network_payload("10.1.0.1"));
  upload(switching);
  const auto first = log->activity_log_snapshot();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, ActivityStatus::queued());
  EXPECT_FALSE(slots.at(ActivityKind::NetworkChanged)->is_empty());
  EXPECT_EQ(app.shell->events("activity-log-updated").size(), 1u);

  // A newer network list and a monitor list arrive before the retry reaches the backend.
  accept(network_payload("10.1.0.2"));
  accept(monitor_payload("SN2"));
  switching.switch_over();
  upload(switching);

  const auto entries = log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, first[0].id);
  EXPECT_EQ(entries[0].capturedAt, first[0].capturedAt);
  EXPECT_EQ(entries[0].status, ActivityStatus::sent());
  EXPECT_EQ(entries[0].kinds,
            (std::vector{ActivityKind::NetworkChanged, ActivityKind::MonitorChanged}));
  const auto bodies = activity_requests();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["capturedAt"], timestamp_text(first[0].capturedAt));
  EXPECT_EQ(bodies[0]["networks"][0]["gatewayIp"], "10.1.0.2");
  EXPECT_EQ(bodies[0]["monitors"][0]["serialNumber"], "SN2");
}

TEST_F(UploadAgainstStandIn, NoStoredTokenWhileSignedInRetriesEveryTickWithOneQueuedEntry) {
  platform.secrets->items.clear();  // the stored refresh token vanished; still signed in
  auto [payloads_tx, payloads_rx] = rt::unbounded_channel<SensorPayload>();
  constexpr auto second = 10ms;
  auto task = rt::spawn(run_activity_pipeline(
      app.handle, std::move(payloads_rx), backend,
      std::make_shared<testing::RecordingHeartbeat>(journal),
      std::make_shared<JournalingSink>(journal,
                                       new_detected_office_sink(app.handle, provider->subscribe())),
      provider->subscribe(), PipelineTimings{10 * second, 60 * second}));
  ASSERT_TRUE(payloads_tx.send(network_payload("10.1.0.1")));
  std::this_thread::sleep_for(200 * second);  // the debounce, then ticks at 60, 120 and 180 s
  const auto entries = log->activity_log_snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, ActivityStatus::queued());
  EXPECT_TRUE(activity_requests().empty()) << "nothing reaches the activity endpoint";
  const auto journaled = journal->lines();
  EXPECT_EQ(std::count(journaled.begin(), journaled.end(), "stop"), 4)
      << "debounce and three ticks";
  EXPECT_EQ(app.shell->events("activity-log-updated").size(), 4u);

  // A token again: the next tick sends, still as the same entry.
  platform.secrets->set_token("stored-refresh");
  std::this_thread::sleep_for(60 * second);
  task.abort();
  task.wait_for(2s);
  const auto after = log->activity_log_snapshot();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, entries[0].id);
  EXPECT_EQ(after[0].status, ActivityStatus::sent());
  ASSERT_EQ(activity_requests().size(), 1u);
  EXPECT_EQ(activity_requests()[0]["capturedAt"], timestamp_text(entries[0].capturedAt));
}

}  // namespace
}  // namespace quillora
