#pragma once
// Signals of one window whose handlers report to an owner that may be gone by then.

#include <glib-object.h>

#include <memory>
#include <string>

namespace quillora::shell {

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
