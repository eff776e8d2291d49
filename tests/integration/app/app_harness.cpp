// The real program over a fixture page, with two extra commands for the test: "test_report"
// writes what the page saw as one JSON line on standard output, and "test_close_when_asked"
// closes every window once the file named by QL_APP_TEST_CLOSE_FILE exists.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app_main.hpp"

namespace quillora::testing {
AssetTable app_fixture_assets();
}

namespace {

using namespace quillora;

bool test_commands(const Invocation& call) {
  if (call.command == "test_report") {
    std::fputs((call.args.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
    call.responder.resolve(RawJson::null());
    return true;
  }
  if (call.command == "test_close_when_asked") {
    const char* file = std::getenv("QL_APP_TEST_CLOSE_FILE");
    std::thread([app = call.app, path = std::string(file ? file : "")] {
      while (!path.empty() && !std::filesystem::exists(path))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      app.run_on_main_thread([] {
        GList* windows = g_list_copy(gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())));
        for (GList* l = windows; l; l = l->next) gtk_window_close(GTK_WINDOW(l->data));
        g_list_free(windows);
      });
    }).detach();
    call.responder.resolve(RawJson::null());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  quillora::run_with_assets(argc, argv, quillora::testing::app_fixture_assets(), test_commands);
}
