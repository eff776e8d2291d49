#pragma once
// Owning pointers for GLib objects, so no error path leaks a reference: one set for the shell
// and the Linux backends.

#include <glib-object.h>
#include <glib.h>

#include "common/owned.hpp"

namespace quillora {

using GObjectUnref = ReleaseWith<g_object_unref>;  // for shared owners too
template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<gchar, g_free>;
using GUriPtr = Owned<GUri, g_uri_unref>;
using GHashTablePtr = Owned<GHashTable, g_hash_table_unref>;

// The message of a GError, or `fallback` when there is none.
inline const char* error_text(const GError* error, const char* fallback = "unknown error") {
  return error && error->message ? error->message : fallback;
}

}  // namespace quillora
