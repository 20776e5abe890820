#pragma once
// The main window: a WebKit view of the built web client, served under the
// shell's own URI scheme, with the shell's runtime injected before the page
// loads and its calls and events travelling as script messages.
#include <string>

#include "desktop/shell_service.hpp"

namespace qorvan::desktop::app {

inline constexpr const char* kTitle = "تسجيل الدخول";
inline constexpr int kWidth = 800;
inline constexpr int kHeight = 650;

// The folder of the built client (holding index.html) near the executable;
// "" when there is none.
std::string findWebClient(const std::string& exeDir);

// Creates the window, shows it and runs the toolkit's loop until the window
// closes. apiPort: where the server the shell looks after answers, lent to
// the page with the runtime. Returns the process exit status.
// With a page (and its title) given, the window shows that page instead of
// the client: why no server answers.
struct ShownInstead {
  std::string html;
  std::string title;
};
int runWindow(ShellService& service, QuitGuard& quit, const std::string& webRoot, long long launchedAtMs, int apiPort,
              const ShownInstead& instead = {});

// The runtime the page finds as window.qorvanShell, with the server's port.
std::string runtimeScript(int apiPort);

}  // namespace qorvan::desktop::app
