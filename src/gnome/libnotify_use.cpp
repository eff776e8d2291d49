/*
 * Counts live uses in a file-level counter. Each constructor that succeeds increments it, and the
 * destructor of the last successful use calls notify_uninit.
 */
#include "gnome/libnotify_use.hpp"

#include <libnotify/notify.h>

#include <cstddef>

namespace quillora::gnome {

namespace {
std::size_t users = 0;
}  // namespace

LibnotifyUse::LibnotifyUse(const std::string& app_name) {
  ok_ = notify_is_initted() || notify_init(app_name.c_str());
  if (ok_) ++users;
}

LibnotifyUse::~LibnotifyUse() {
  if (ok_ && --users == 0) notify_uninit();
}

}  // namespace quillora::gnome
