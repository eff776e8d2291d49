// The real program over a fixture page (each harness packs its own as harness_assets), with
// three commands for the test:
// "test_report" writes one JSON line on standard output; "test_wait" answers once the file
// QL_APP_TEST_GO_FILE exists; "test_close_when_asked" closes the windows once
// QL_APP_TEST_CLOSE_FILE exists.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app_main.hpp"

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
      app.run_on_main_thread([] {
        GList* windows =
            g_list_copy(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())));
        for (GList* l = windows; l; l = l->next) gtk_window_close(GTK_WINDOW(l->data));
        g_list_free(windows);
      });
    });
    call.responder.resolve(RawJson::null());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  quillora::run_with_assets(argc, argv, quillora::testing::harness_assets(), test_commands);
}
