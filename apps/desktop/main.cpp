// Qorvan Desktop: makes sure a Qorvan Server answers on this machine, then
// opens one window whose content is the web client.
#include <chrono>

#include "core/log.hpp"
#include "desktop/install_paths.hpp"
#include "desktop/shell_service.hpp"
#include "desktop/supervisor.hpp"
#include "desktop/unavailable_page.hpp"
#include "platform/child_process.hpp"
#include "platform/desktop_actions.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"
#include "window.hpp"

using namespace qorvan;

int main() {
  const long long launched =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  desktop::Supervisor supervisor(desktop::currentLocations(),
                                 {desktop::systemClock(), platform::systemProcessStarter(), platform::userServices(),
                                  platform::systemProcessKiller()},
                                 desktop::Supervisor::portFromEnvironment(),
                                 desktop::Supervisor::serviceNameFromEnvironment());
  const desktop::BackendReadiness backend = supervisor.ensureBackendRunning();

  desktop::QuitGuard quit;
  desktop::ShellService service({supervisor, platform::systemDesktopActions(), desktop::systemClock(), quit, ""});
  const std::string web = desktop::app::findWebClient(supervisor.locations().exeDir);
  if (web.empty())
    core::log_warn("window: no built web client near {} (run the build first)", supervisor.locations().exeDir);
  // No server answers and none is starting: the window says why rather
  // than showing a client that cannot load.
  desktop::app::ShownInstead instead;
  if (!backend.ready && !backend.starting) {
    const std::string language = desktop::shellLanguage();
    instead.html = desktop::backendUnavailablePage(backend, supervisor.port(), supervisor.serviceName(),
                                                   supervisor.locations().exeDir, language);
    instead.title = desktop::backendUnavailableTitle(language);
  }
  return desktop::app::runWindow(service, quit, web, launched, supervisor.port(), instead);
}
