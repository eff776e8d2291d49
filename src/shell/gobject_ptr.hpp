#pragma once
// Owning pointers for the GLib objects the shell holds, so no error path leaks a reference.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quillora::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GUriUnref {
  void operator()(GUri* uri) const {
    if (uri) g_uri_unref(uri);
  }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// The message of a GError, or `fallback` when there is none.
inline const char* error_text(const GError* error, const char* fallback = "unknown error") {
  return error && error->message ? error->message : fallback;
}

// What a signal of one window needs: whom to report to (weakly, the window may outlive it) and
// the window's label. Freed with the signal's closure.
template <class Owner>
struct WindowSignalData {
  std::weak_ptr<Owner> owner;
  std::string label;
};

template <class Owner, class Callback>
void connect_window_signal(gpointer object, const char* signal, Callback callback,
                           const std::weak_ptr<Owner>& owner, const std::string& label) {
  g_signal_connect_data(
      object, signal, G_CALLBACK(callback), new WindowSignalData<Owner>{owner, label},
      [](gpointer data, GClosure*) { delete static_cast<WindowSignalData<Owner>*>(data); },
      GConnectFlags(0));
}

}  // namespace quillora::shell
