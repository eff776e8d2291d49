// The real program over a fixture page (each harness packs its own as harness_assets), with
// three commands for the test:
// "test_report" writes one JSON line on standard output; "test_wait" answers once the file
// QL_APP_TEST_GO_FILE exists (at once without one); "test_close_when_asked" closes the windows once
// QL_APP_TEST_CLOSE_FILE exists.
// QL_APP_TEST_FAULT swaps one OS backend for a failing one: "device-id" (no machine id file) or
// "monitor-watcher" (the display watcher cannot be set up). QL_APP_TEST_PROMPT_BOUND_MS
// shortens how long sign-in and sign-out wait at the keyring's unlock prompt.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app_main.hpp"
#include "auth/token_store.hpp"
#include "platform/displays.hpp"
#include "platform/machine_id.hpp"
#include "program_windows.hpp"

namespace quillora::testing {
AssetTable harness_assets();
}

namespace {

using namespace quillora;

// Runs `then` on a plain thread once the file named by the variable exists.
void when_file(const char* variable, std::function<void()> then) {
  const char* file = std::getenv(variable);
  std::thread([path = std::string(file ? file : ""), then = std::move(then)] {
    while (!path.empty() && !std::filesystem::exists(path))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    then();
  }).detach();
}

bool test_commands(const Invocation& call) {
  if (call.command == "test_report") {
    std::fputs((call.args.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
    call.responder.resolve(RawJson::null());
    return true;
  }
  if (call.command == "test_wait") {
    when_file("QL_APP_TEST_GO_FILE",
              [responder = call.responder] { responder.resolve(RawJson::null()); });
    return true;
  }
  if (call.command == "test_close_when_asked") {
    when_file("QL_APP_TEST_CLOSE_FILE", [app = call.app] {
      app.run_on_main_thread([] { testing::close_program_windows(); });
    });
    call.responder.resolve(RawJson::null());
    return true;
  }
  return false;
}

class UnavailableWatcher final : public platform::DisplayChangeWatcher {
 public:
  std::optional<std::string> open() override { return "udev monitor unavailable in this test"; }
  std::optional<std::string> run(const std::function<void()>&) override { return std::nullopt; }
  void request_stop() override {}
};

void inject_fault(AuthPlatform& auth, SetupPlatform& setup) {
  const char* raw = std::getenv("QL_APP_TEST_FAULT");
  const std::string fault = raw ? raw : "";
  if (fault == "device-id")
    auth.machine_id = platform::make_machine_id_source({"/nonexistent/machine-id"});
  if (fault == "monitor-watcher")
    setup.display_watcher = [] { return std::make_unique<UnavailableWatcher>(); };
  if (const char* bound = std::getenv("QL_APP_TEST_PROMPT_BOUND_MS"))
    auth.prompt_bound = std::chrono::milliseconds(std::atoll(bound));
}

}  // namespace

int main(int argc, char** argv) {
  quillora::run_with_assets(argc, argv, quillora::testing::harness_assets(), test_commands,
                            inject_fault);
}
