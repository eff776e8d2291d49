// The GTK module: the display, the windows and their queries. Loaded on the main thread by the
// first window or the first launched URL.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/activation.hpp"
#include "shell/display_loss.hpp"
#include "shell/window_queries.hpp"
#include "shell/windowing.hpp"

namespace quillora::shell {
namespace {

class GtkWindowing final : public Windowing {
 public:
  GtkWidget* new_window(const std::string& title, int width, int height, GdkPixbuf* icon,
                        GtkWidget* view) override {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_container_add(GTK_CONTAINER(window), view);
    return window;
  }
  void show_all(GtkWidget* window) override { gtk_widget_show_all(window); }
  void show(GtkWidget* window) override { gtk_widget_show(window); }
  void destroy(GtkWidget* window) override { gtk_widget_destroy(window); }
  bool is_iconified(GtkWidget* window) override {
    GdkWindow* surface = gtk_widget_get_window(window);
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
  }
  void present(GtkWidget* window, const Activation& activation) override {
    present_window(GTK_WINDOW(window), activation);
  }
  std::optional<std::expected<Json, std::string>> window_query(
      const std::string& query, const WindowRef* target,
      const std::vector<WindowRef>& all) override {
    return answer_window_query(query, target, all);
  }
  GAppLaunchContext* launch_context() override {
    return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  }
};

// The loader calls it until it succeeds, and keeps what it returns: one display for the process,
// never closed.
Windowing* open_windowing(std::function<void()> lost, std::string* error) {
  // The executable set the locale at start, before it had threads; GTK would set it again here,
  // beside them.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name =
        g_getenv("WAYLAND_DISPLAY") ? g_getenv("WAYLAND_DISPLAY") : g_getenv("DISPLAY");
    *error = std::string("cannot open display: ") + (name ? name : "");
    return nullptr;
  }
  // GDK sets the class from the program name with its first letter capitalised; desktops match
  // the window to its entry by the id.
  gdk_set_program_class(g_get_prgname());
  on_display_lost(std::move(lost));
  return new GtkWindowing();
}

}  // namespace
}  // namespace quillora::shell

extern "C" __attribute__((visibility("default")))
const quillora::shell::WindowingModule quillora_shell_windowing{QL_SHELL_VERSION,
                                                                quillora::shell::open_windowing};
