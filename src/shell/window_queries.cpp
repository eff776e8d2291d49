/*
 * Answers a page's window queries by name. The list queries and the display-wide queries are
 * handled directly in answer_window_query. Every other name is looked up in a static table of
 * per-window functions keyed "window|…" or "webview|…" and run on the target window. Window sizes
 * and positions are GTK logical units multiplied by the widget's scale factor. One table entry
 * toggles maximize; every other entry only reads.
 */
#include "shell/window_queries.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>

namespace quillora::shell {

namespace {

using Answer = std::expected<Json, std::string>;
using Query = std::function<Json(const WindowRef&)>;

// Null while the window is not realized; the helpers below fall back to false, zero or null in
// that case.
GdkWindow* gdk_of(const WindowRef& w) { return gtk_widget_get_window(GTK_WIDGET(w.window)); }
int scale(const WindowRef& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

Json state_flag(const WindowRef& w, GdkWindowState flag) {
  GdkWindow* gdk = gdk_of(w);
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Measures the web view when there is one, else the window. For example, an 800x600 allocation at
// scale 2 gives 1600x1200.
Json inner_size(const WindowRef& w) {
  GtkAllocation a;
  gtk_widget_get_allocation(w.view ? w.view : GTK_WIDGET(w.window), &a);
  return size_json(a.width * scale(w), a.height * scale(w));
}

// Extents include the window manager's decorations; the result is an all-zero rectangle for an
// unrealized window.
GdkRectangle frame(const WindowRef& w) {
  GdkRectangle r{0, 0, 0, 0};
  if (GdkWindow* gdk = gdk_of(w)) gdk_window_get_frame_extents(gdk, &r);
  return r;
}

// Origin of the window's client area on the screen; it stays at (0, 0) when the window is not
// realized.
Json inner_position(const WindowRef& w) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gdk_of(w)) gdk_window_get_origin(gdk, &x, &y);
  return point_json(x * scale(w), y * scale(w));
}

// Null for a missing monitor. Geometry and work area are scaled by the monitor's own factor, not
// the window's: a 1920x1080 monitor at scale 2 reports 3840x2160.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size_json(geo.width * s, geo.height * s)},
          {"position", point_json(geo.x * s, geo.y * s)},
          {"scaleFactor", s},
          {"workArea",
           {{"position", point_json(work.x * s, work.y * s)},
            {"size", size_json(work.width * s, work.height * s)}}}};
}

// Built once, on the first call. is_maximizable mirrors is_resizable, and is_minimizable is always
// true.
const std::map<std::string, Query>& per_window() {
  static const std::map<std::string, Query> table = {
      {"window|title",
       [](const WindowRef& w) {
         // An untitled window gives "".
         return Json(gtk_window_get_title(w.window) ? gtk_window_get_title(w.window) : "");
       }},
      {"window|is_visible",
       [](const WindowRef& w) {
         return Json(gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE);
       }},
      {"window|is_focused",
       [](const WindowRef& w) { return Json(gtk_window_is_active(w.window) != FALSE); }},
      {"window|is_maximized",
       [](const WindowRef& w) { return state_flag(w, GDK_WINDOW_STATE_MAXIMIZED); }},
      {"window|is_minimized",
       [](const WindowRef& w) { return state_flag(w, GDK_WINDOW_STATE_ICONIFIED); }},
      {"window|is_fullscreen",
       [](const WindowRef& w) { return state_flag(w, GDK_WINDOW_STATE_FULLSCREEN); }},
      {"window|is_resizable",
       [](const WindowRef& w) { return Json(gtk_window_get_resizable(w.window) != FALSE); }},
      {"window|is_maximizable",
       [](const WindowRef& w) { return Json(gtk_window_get_resizable(w.window) != FALSE); }},
      {"window|is_minimizable", [](const WindowRef&) { return Json(true); }},
      {"window|is_decorated",
       [](const WindowRef& w) { return Json(gtk_window_get_decorated(w.window) != FALSE); }},
      {"window|is_closable",
       [](const WindowRef& w) { return Json(gtk_window_get_deletable(w.window) != FALSE); }},
      {"window|is_enabled",
       [](const WindowRef& w) {
         return Json(gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE);
       }},
      {"window|scale_factor", [](const WindowRef& w) { return Json(scale(w)); }},
      {"window|inner_size", inner_size},
      {"window|outer_size",
       [](const WindowRef& w) {
         auto r = frame(w);
         return size_json(r.width * scale(w), r.height * scale(w));
       }},
      {"window|inner_position", inner_position},
      {"window|outer_position",
       [](const WindowRef& w) {
         auto r = frame(w);
         return point_json(r.x * scale(w), r.y * scale(w));
       }},
      {"window|current_monitor",
       [](const WindowRef& w) {
         // The monitor the window is on; null while the window has no GdkWindow.
         GdkWindow* gdk = gdk_of(w);
         return gdk ? monitor_json(
                          gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk))
                    : Json(nullptr);
       }},
      {"window|theme",
       [](const WindowRef& w) {
         // Reads GTK's prefer-dark-theme setting for the widget; it answers "light" whenever that
         // setting is off.
         gboolean dark = FALSE;
         g_object_get(gtk_widget_get_settings(GTK_WIDGET(w.window)),
                      "gtk-application-prefer-dark-theme", &dark, nullptr);
         return Json(dark ? "dark" : "light");
       }},
      {"window|internal_toggle_maximize",
       [](const WindowRef& w) {
         // The one window command that changes something: the title bar's double click.
         if (gtk_window_get_resizable(w.window)) {
           // A window that is not resizable is left as it is; the answer is null either way.
           if (gtk_window_is_maximized(w.window))
             gtk_window_unmaximize(w.window);
           else
             gtk_window_maximize(w.window);
         }
         return Json(nullptr);
       }},
      {"webview|webview_size", inner_size},
      {"webview|webview_position", [](const WindowRef&) { return point_json(0, 0); }},
  };
  return table;
}

// An empty array when there is no default display; otherwise the monitors in the display's own
// order.
Answer all_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  Json list = Json::array();
  if (display)
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}

}  // namespace

// Checks the list queries first, then the display-wide ones, then the per-window table. Only a
// table entry needs `target`.
std::optional<Answer> answer_window_query(const std::string& query, const WindowRef* target,
                                          const std::vector<WindowRef>& all) {
  // Each window counts as one web view, whose label and window label are both the window's label.
  if (query == "window|get_all_windows" || query == "webview|get_all_webviews") {
    Json list = Json::array();
    for (const auto& w : all)
      list.push_back(query == "window|get_all_windows"
                         ? Json(w.label)
                         : Json{{"label", w.label}, {"windowLabel", w.label}});
    return Answer(list);
  }
  if (query == "window|available_monitors") return all_monitors();
  // The pointer's screen position, as GDK gives it, with no scale factor applied.
  if (query == "window|cursor_position") {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Answer(std::unexpected(std::string("no pointer device")));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Answer(point_json(x, y));
  }
  if (query == "window|primary_monitor") {
    GdkDisplay* display = gdk_display_get_default();
    return Answer(display ? monitor_json(gdk_display_get_primary_monitor(display)) : Json(nullptr));
  }
  auto it = per_window().find(query);
  // An unknown name gives nullopt and not an error, so the caller can answer it some other way.
  if (it == per_window().end()) return std::nullopt;
  // A known per-window query on a missing window is an error.
  if (!target) return Answer(std::unexpected(std::string("window not found")));
  return Answer(it->second(*target));
}

}  // namespace quillora::shell
