#pragma once
// Variables the program sets for its own toolkit, and launch contexts that take them back, so
// that what it starts (a browser for the sign-in) runs in the environment the user gave it.

#include <gio/gio.h>

#include "gnome/glib_ptr.hpp"

namespace quillora::shell {

// Sets `name` for this process, unless the user's environment already names it: a user's own
// setting wins and is passed on.
void set_own_environment(const char* name, const char* value);

// A launch context (the display's, once GTK is loaded) whose environment is this process's
// without the variables set_own_environment added. Main thread only.
GObjectPtr<GAppLaunchContext> user_launch_context();

}  // namespace quillora::shell
