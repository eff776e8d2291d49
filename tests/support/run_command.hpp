#pragma once
// Standard output of a shell command, for tests that check what a tool prints.

#include <cstdio>
#include <memory>
#include <string>

namespace quillora::testing {

inline std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    out.append(chunk, n);
  return out;
}

// Locks the session keyring's login collection through the Secret Service, as a screen lock
// does; gives its Locked property as gdbus prints it ("(<true>,)\n" once locked).
inline std::string lock_login_collection() {
  const std::string secrets =
      "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets";
  run(secrets +
      " -m org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
  return run(secrets + "/collection/login -m org.freedesktop.DBus.Properties.Get "
                       "org.freedesktop.Secret.Collection Locked");
}

}  // namespace quillora::testing
