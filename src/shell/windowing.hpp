#pragma once
// GTK itself is a module of its own (quillora-vumo-gtk.so), loaded when the first window opens or
// the first URL is launched: a start with only the tray neither maps GTK's libraries (some fifty,
// relocated at exec) nor opens GTK's display connection (display_watch.hpp keeps the process's
// life tied to the display instead). Only pointers to GTK's types cross this boundary, never a
// call; the executable includes GTK's headers for those types alone. Main thread only.

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "shell/activation.hpp"
#include "shell/window_queries.hpp"

namespace quillora::shell {

class Windowing {
 public:
  virtual ~Windowing() = default;
  // A new top-level window holding `view`, not shown yet. `icon` may be null.
  virtual GtkWidget* new_window(const std::string& title, int width, int height, GdkPixbuf* icon,
                                GtkWidget* view) = 0;
  virtual void show_all(GtkWidget* window) = 0;
  virtual void show(GtkWidget* window) = 0;
  virtual void destroy(GtkWidget* window) = 0;
  [[nodiscard]] virtual bool is_iconified(GtkWidget* window) = 0;
  // Brings the window forward with what the launcher of the request gave.
  virtual void present(GtkWidget* window, const Activation& activation) = 0;
  // `query` is "window|<command>" or "webview|<command>"; `target` is the window the query is
  // about (nullptr when no window has that label). nullopt for a query the shell does not answer.
  [[nodiscard]] virtual std::optional<std::expected<Json, std::string>> window_query(
      const std::string& query, const WindowRef* target, const std::vector<WindowRef>& all) = 0;
  // The display's launch context (startup notification, activation token), a new reference.
  [[nodiscard]] virtual GAppLaunchContext* launch_context() = 0;
};

// The module's one export.
struct WindowingModule {
  const char* version;  // of the program the module was built with
  // Opens the display (once per process); nullptr with `error` set when it cannot. `lost` runs
  // when the display connection breaks, just before the process ends.
  Windowing* (*open)(std::function<void()> lost, std::string* error);
};
inline constexpr const char* kWindowingSymbol = "quillora_shell_windowing";

// Opens the module's file without loading it, so that the first window loads this program's own
// module even after an upgrade replaced the file.
void open_windowing_module();

// Loads the module and opens the display, the first time; later calls return the same windowing,
// or, after a failure, try again. The error says why there is none.
[[nodiscard]] std::expected<Windowing*, std::string> load_windowing(std::function<void()> lost);

// The windowing if it has been loaded, else nullptr; never loads it.
[[nodiscard]] Windowing* loaded_windowing();

}  // namespace quillora::shell
