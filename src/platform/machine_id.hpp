#pragma once
// The machine's stable id.

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillora::platform {

class MachineIdSource {
 public:
  virtual ~MachineIdSource() = default;
  // The id as stored (untrimmed), or the operating system's error text.
  virtual std::expected<std::string, std::string> read() = 0;
};

// /etc/machine-id, then /var/lib/dbus/machine-id; the first file that holds a machine id (32
// hexadecimal digits, white space around them allowed) wins.
std::shared_ptr<MachineIdSource> make_machine_id_source();
std::shared_ptr<MachineIdSource> make_machine_id_source(std::vector<std::string> files);

}  // namespace quillora::platform
