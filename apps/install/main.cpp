// qorvan-install: one installation command per run (see install/main_run.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "install/main_run.hpp"
#include "platform/machine_checks.hpp"
#include "platform/process.hpp"
#include "session/pool_profile.hpp"
#include "setup/firebird_tools.hpp"

int main(int argc, char** argv) {
  using namespace qorvan;
  // Machine stores only addresses, so firebird and opener are locals of main and stay alive until
  // install::Main has returned.
  setup::FirebirdMachine firebird = setup::systemFirebirdMachine();
  session::PoolSettings opener;
  install::Machine machine{.firebird = &firebird,
                           .checks = &platform::systemMachineChecks(),
                           .scripts = &platform::systemRunner(),
                           .opener = &opener};
  // The program name is dropped, so the command is the first argument; the result of Main becomes
  // the exit status.
  return install::Main(std::vector<std::string>(argv + 1, argv + argc), machine, std::cout, std::cerr);
}
