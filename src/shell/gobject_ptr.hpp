#pragma once
// Owning pointers for the GLib objects the shell holds, so no error path leaks a reference.

#include <glib-object.h>
#include <glib.h>

#include <memory>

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

}  // namespace quillora::shell
