#pragma once
// What a command of the installation tool works with: its output streams,
// the install log and the machine (real, or recording fakes in tests).
#include <iosfwd>
#include <string>
#include <vector>

#include "install/install_log.hpp"

namespace qorvan::platform {
class MachineChecks;
class ProcessRunner;
}  // namespace qorvan::platform
namespace qorvan::session {
class PoolSettings;
}
namespace qorvan::setup {
struct FirebirdMachine;
}

namespace qorvan::install {

struct Machine {
  setup::FirebirdMachine* firebird = nullptr;
  platform::MachineChecks* checks = nullptr;
  // Runs the security exception script.
  platform::ProcessRunner* scripts = nullptr;
  // Opens the database pairs: in this process (embedded) by default.
  const session::PoolSettings* opener = nullptr;
};

struct Tool {
  std::ostream& out;
  std::ostream& err;
  Machine& machine;
  InstallLog log;
};

using Args = std::vector<std::string>;

}  // namespace qorvan::install
