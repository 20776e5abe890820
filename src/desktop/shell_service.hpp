#pragma once
// The one service the shell lends the web client in its window: the
// installation manifest, the machine's address, the window, links, the
// server's restart and PDF printing. Calls arrive by binding name or id with
// JSON arguments; a text result travels as a JSON string and a non-empty
// error rejects the page's call with its text.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/clock.hpp"
#include "desktop/supervisor.hpp"

namespace qorvan::platform {
class DesktopActions;
}

namespace qorvan::desktop {

inline constexpr const char* kCloseRequestedEvent = "qorvan:close-requested";
inline constexpr const char* kMaximiseEvents[] = {"qorvan:shell-maximize", "qorvan:auth-success"};
inline constexpr Millis kPrintFileLifetime{10 * 60 * 1000};

// What the service and the closing hook ask of the main window; the window
// entry implements it on the toolkit's thread.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual void maximise() = 0;
  // Asks the window to close; the toolkit then runs the closing hook.
  virtual void close() = 0;
  // A named event to the page, with one null data item.
  virtual void emit(const std::string& event) = 0;
};

// The main window, the quit flag and the closing hook.
class QuitGuard {
 public:
  // Null until the window exists.
  void attach(ShellWindow* window) { window_ = window; }
  // The closing hook: true lets the window close; otherwise the close is
  // cancelled and the page is asked.
  bool allowClose();
  // Sets the flag, then closes the window when there is one.
  void requestApplicationQuit();
  bool quitRequested() const { return quit_.load(); }
  ShellWindow* window() const { return window_; }

 private:
  std::atomic<bool> quit_{false};
  ShellWindow* window_ = nullptr;
};

// The machine's address for other machines: the outbound route's, else the
// first non-loopback one; "" without either.
std::string bestLanIPv4();
// Applies the role to the record (the server's rule, with this machine's
// address for "main"); throws "setup.deploymentRoleInvalid".
void applyDeploymentRoleChoice(setup::Manifest& m, std::string_view role);
// "" when the link was handed to the default browser, else why not.
std::string openExternalURL(platform::DesktopActions& actions, std::string_view url);

struct ShellDeps {
  Supervisor& supervisor;
  platform::DesktopActions& actions;
  Clock& clock;
  QuitGuard& quit;
  std::string tempDir;  // "" for the system's temporary folder
};

class ShellService {
 public:
  explicit ShellService(ShellDeps deps) : d_(std::move(deps)) {}

  std::string GetInstallManifest();
  std::string GetLocalLanIPv4();
  void MaximiseMainWindow();
  std::string OpenExternalURL(const std::string& url);
  std::string PrintPdfBase64(const std::string& pdfBase64, const std::string& fileName, const std::string& printerName);
  std::string PutInstallDeploymentRole(const std::string& role);
  void QuitApplication();
  std::string RestartBackend();

  struct Reply {
    std::string method;  // the method the target named, "" for none
    bool ok = true;
    nlohmann::json result;  // null for methods without a result
    std::string error;
  };
  // target: {"name": ...} or {"id": ...}; args: the JSON arguments in order.
  Reply call(const nlohmann::json& target, const nlohmann::json& args);

  static uint32_t bindingId(std::string_view fullName);

 private:
  ShellDeps d_;
};

}  // namespace qorvan::desktop
