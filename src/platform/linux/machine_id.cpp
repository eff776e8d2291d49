// The device id from the machine id file written by systemd (or D-Bus on older systems).

#include "platform/machine_id.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/file_prefix.hpp"

namespace quillora::platform {

namespace {

// A machine id is 32 hexadecimal digits and a line feed; a little room for stray white space.
constexpr std::size_t kMaxMachineIdBytes = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_machine_id(std::string_view text) {
  const auto first = std::ranges::find_if_not(text, is_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  if (first >= last) return false;
  const std::string_view id(first, last);
  return id.size() == 32 && std::ranges::all_of(id, [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

class MachineIdFiles final : public MachineIdSource {
 public:
  explicit MachineIdFiles(std::vector<std::string> files) : files_(std::move(files)) {}

  std::expected<std::string, std::string> read() override {
    std::string failures;
    const auto fail = [&](const std::string& path, std::string_view why) {
      failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", path, why);
    };
    for (const auto& path : files_) {
      auto value = read_file_prefix(path, kMaxMachineIdBytes + 1);
      if (!value) {
        fail(path, std::strerror(value.error()));
        continue;
      }
      if (std::ranges::all_of(*value, is_space)) {
        fail(path, "empty");
        continue;
      }
      if (value->size() > kMaxMachineIdBytes || !is_machine_id(*value)) {
        fail(path, "not a machine id");
        continue;
      }
      return std::move(*value);
    }
    return std::unexpected(failures.empty() ? std::string("no machine id file") : failures);
  }

 private:
  std::vector<std::string> files_;
};

}  // namespace

std::shared_ptr<MachineIdSource> make_machine_id_source(std::vector<std::string> files) {
  return std::make_shared<MachineIdFiles>(std::move(files));
}

std::shared_ptr<MachineIdSource> make_machine_id_source() {
  return make_machine_id_source({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace quillora::platform
