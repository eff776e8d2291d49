// The device id from the machine id file written by systemd (or D-Bus on older systems).

#include "platform/machine_id.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillora::platform {

namespace {

class MachineIdFiles final : public MachineIdSource {
 public:
  explicit MachineIdFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}

  std::expected<std::string, std::string> read() override {
    std::string failures;
    for (const auto& path : files_) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", path.string(),
                                std::strerror(errno));
        continue;
      }
      std::ostringstream text;
      text << in.rdbuf();
      std::string value = text.str();
      if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
        failures += fmt::format("{}{}: empty", failures.empty() ? "" : "; ", path.string());
        continue;
      }
      return value;
    }
    return std::unexpected(failures.empty() ? std::string("no machine id file") : failures);
  }

 private:
  std::vector<std::filesystem::path> files_;
};

}  // namespace

std::shared_ptr<MachineIdSource> make_machine_id_source(std::vector<std::filesystem::path> files) {
  return std::make_shared<MachineIdFiles>(std::move(files));
}

std::shared_ptr<MachineIdSource> make_machine_id_source() {
  return make_machine_id_source({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace quillora::platform
