// Calls one method of the shell service in process and prints its reply, for
// the page-contract test (web/e2e): shell_call <exe folder> <current folder>
// <binding name> [text arguments...]. Prints {"ok":..,"result":..,"error":..}.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "desktop/shell_service.hpp"
#include "platform/child_process.hpp"
#include "platform/desktop_actions.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"

using namespace qorvan;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <exe folder> <current folder> <binding name> [arguments...]\n", argv[0]);
    return 2;
  }
  desktop::Supervisor sup({argv[1], argv[2]},
                          {desktop::systemClock(), platform::systemProcessStarter(), platform::userServices(),
                           platform::systemProcessKiller()},
                          desktop::Supervisor::portFromEnvironment(), desktop::Supervisor::serviceNameFromEnvironment());
  desktop::QuitGuard quit;
  desktop::ShellService service({sup, platform::systemDesktopActions(), desktop::systemClock(), quit, ""});
  nlohmann::json args = nlohmann::json::array();
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  auto r = service.call({{"name", argv[3]}}, args);
  std::printf("%s\n", nlohmann::json{{"ok", r.ok}, {"result", r.result}, {"error", r.error}}.dump().c_str());
  return 0;
}
