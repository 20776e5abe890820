#pragma once
// Finding, waiting for or starting the local server, the pending restore
// applied before every start, and the restart the web client asks for. No
// step here stops the shell: every failure is a log line.
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/clock.hpp"
#include "desktop/install_paths.hpp"

namespace qorvan::platform {
class ProcessKiller;
class ProcessStarter;
class ServiceControl;
}  // namespace qorvan::platform

namespace qorvan::desktop {

inline constexpr const char* kHealthPath = "/api/v1/health";
inline constexpr const char* kServerHeader = "Qorvan";
inline constexpr const char* kDefaultServiceName = "QorvanAPI";
inline constexpr Millis kProbeTimeout{2000};
inline constexpr Millis kPollInterval{300};
inline constexpr Millis kStartupWait{30000};
inline constexpr Millis kRestartWait{12000};
inline constexpr Millis kSettleTime{2000};
inline constexpr Millis kKillPause{500};

// One GET of the health route on 127.0.0.1.
struct HealthAnswer {
  std::string error;  // transport failure; "" when an answer came
  int status = 0;
  std::string server;  // the Server header
};
HealthAnswer getHealth(int port, Millis timeout);

struct BackendCandidate {
  std::string path;
  std::string dir;
  friend bool operator==(const BackendCandidate&, const BackendCandidate&) = default;
};

struct StartOutcome {
  bool started = false;
  ExitSignalPtr exited;  // null when the process never started
};

struct SupervisorDeps {
  Clock& clock;
  platform::ProcessStarter& starter;
  platform::ServiceControl& services;
  platform::ProcessKiller& killer;
};

// Whether a server answers once the shell has done what it can, and when
// none does, why and where to look.
struct BackendReadiness {
  bool ready = false;
  std::string reason;             // the log line's text when not ready
  std::string logFile;            // the server log of the last start tried; "" when none
  bool serviceInstalled = false;  // a user service is meant to run the server
  bool starting = false;          // a server it started runs but has not answered yet
};

class Supervisor {
 public:
  // port: where the server answers (8080, or SERVER_PORT of the shell's
  // environment); serviceName: the user unit that may run it.
  Supervisor(Locations at, SupervisorDeps deps, int port, std::string serviceName);

  // The settings of the shell's environment.
  static int portFromEnvironment();
  static std::string serviceNameFromEnvironment();

  int port() const { return port_; }
  const std::string& serviceName() const { return serviceName_; }
  const Locations& locations() const { return at_; }
  // The executable's folder, else the current folder.
  std::string workDir() const;

  bool backendReady();
  bool waitBackendReady(Millis timeout, const ExitSignal* exited);
  std::vector<BackendCandidate> resolveBackendCandidates() const;
  StartOutcome tryStartBackend(const std::string& path, const std::string& dir);
  // Opens logs/server.log under dir for appending; -1 (logged) when it
  // cannot, and the server then writes to our output.
  int openBackendLogFile(const std::string& dir);
  void applyPendingMainRestoreBeforeBackend(const std::string& workDir);
  BackendReadiness ensureBackendRunning();
  // "" on success, else the error's text. A restart asked for while one
  // runs waits for it and answers its result.
  std::string restartBackend(const std::string& workDir);

 private:
  std::string restartOnce(const std::string& workDir);

  Locations at_;
  SupervisorDeps deps_;
  int port_;
  std::string serviceName_;
  std::string lastLogFile_;
  std::mutex restartMu_;
  std::optional<std::shared_future<std::string>> restarting_;
};

}  // namespace qorvan::desktop
