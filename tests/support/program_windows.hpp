#pragma once
// The fixture programs' own windows: GTK's toplevels, without its popups (menus, tooltips). The
// program loads GTK with its first window, so GTK is looked up, never linked: before that
// there is no window.

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <vector>

namespace quillora::testing {

// `name` from `library` if the process has loaded it, else nullptr.
template <class F>
F* loaded_function(const char* library, const char* name) {
  void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto* function = reinterpret_cast<F*>(::dlsym(handle, name));
  ::dlclose(handle);  // only drops the reference RTLD_NOLOAD took
  return function;
}

template <class F>
F* loaded_gtk_function(const char* name) {
  return loaded_function<F>("libgtk-3.so.0", name);
}

template <class F>
F* loaded_gdk_function(const char* name) {
  return loaded_function<F>("libgdk-3.so.0", name);
}

inline std::vector<GtkWindow*> program_windows() {
  std::vector<GtkWindow*> windows;
  auto* list = loaded_gtk_function<GList*()>("gtk_window_list_toplevels");
  auto* type_of = loaded_gtk_function<GtkWindowType(GtkWindow*)>("gtk_window_get_window_type");
  if (!list || !type_of) return windows;
  GList* all = list();
  for (GList* l = all; l; l = l->next)
    if (type_of(static_cast<GtkWindow*>(l->data)) == GTK_WINDOW_TOPLEVEL)
      windows.push_back(static_cast<GtkWindow*>(l->data));
  g_list_free(all);
  return windows;
}

inline void close_program_windows() {
  auto* close = loaded_gtk_function<void(GtkWindow*)>("gtk_window_close");
  if (!close) return;
  for (GtkWindow* window : program_windows()) close(window);
}

}  // namespace quillora::testing
