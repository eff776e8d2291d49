#pragma once
// libnotify is one per process: set up once, under the first name asked for, and taken down
// when its last user is gone. The shell's notifications and the program's own reminder both
// hold a use, so neither takes it down under the other. Main thread only.

#include <string>

namespace quillora::gnome {

class LibnotifyUse {
 public:
  explicit LibnotifyUse(const std::string& app_name);
  ~LibnotifyUse();
  LibnotifyUse(const LibnotifyUse&) = delete;
  LibnotifyUse& operator=(const LibnotifyUse&) = delete;

  // False when libnotify could not be set up.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace quillora::gnome
