#pragma once
// The fixture programs' own windows: GTK's toplevels, without its popups (menus, tooltips).

#include <gtk/gtk.h>

#include <vector>

namespace quillora::testing {

inline std::vector<GtkWindow*> program_windows() {
  std::vector<GtkWindow*> windows;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL)
      windows.push_back(GTK_WINDOW(l->data));
  g_list_free(all);
  return windows;
}

inline void close_program_windows() {
  for (GtkWindow* window : program_windows()) gtk_window_close(window);
}

}  // namespace quillora::testing
