#pragma once
// The outside PDF report engine (Node.js in the report-engine folder): where
// it lives, which node runs it, whether its folder is complete, how its
// processes are launched, where its daemon listens and whether it answers.
// Settings are read from the environment afresh at every use.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"

namespace qorvan::printing::reportengine {

inline constexpr const char* kRootNotFound = "report-engine root not found";
inline constexpr const char* kDefaultPort = "4790";

// The one "report-engine root not found" failure, recognised by its kind.
class RootNotFoundError : public core::Error {
 public:
  RootNotFoundError() : core::Error(kRootNotFound) {}
  QORVAN_ERROR_CLONE(RootNotFoundError)
};

// Trimmed of ASCII spaces, tabs, carriage returns and line feeds.
std::string stringsTrim(std::string_view s);

// QORVAN_REPORT_ENGINE_ROOT when set (no search), else the upward search
// from the working folder, then from the program's folder. Throws
// RootNotFoundError.
std::string Root();
// "cli.js" in the folder is a file.
bool isEngineRoot(const std::string& folder);
// The start folder and up to 11 ancestors, "report-engine" below each
// before the folder itself.
std::optional<std::string> findEngineRoot(const std::string& start);

// QORVAN_NODE_EXE naming a file, else node/node beside the root, else
// node/node in the program's folder or one of 7 ancestors, else "node".
std::string ResolveNodeExecutable(const std::string& root);
// The three readiness checks, first failure first.
std::optional<core::Error> engineReadyError(const std::string& root,
                                            platform::ProcessRunner& runner = platform::systemRunner());
// Below-normal priority (nice 10) unless QORVAN_REPORT_ENGINE_PRIORITY is
// exactly "normal"; given nothing, does nothing.
void applyEngineSpawnAttrs(platform::ProcessInput* input);

std::string daemonPort();
std::string daemonBaseURL();
std::string ServerJSPath(const std::string& root);
std::string CLIPath(const std::string& root);

// GET /health answered 200, within the context.
bool daemonHealthy(const core::Context& ctx);
// The same under a fresh 30 s limit.
bool isDaemonHealthyNow();
struct DaemonStatus {
  bool healthy = false;
  std::string url;
};
DaemonStatus daemonStatus();

inline constexpr std::chrono::seconds kHealthTimeout{30};

struct Status {
  bool ok = false;
  std::string root, nodeVersion, nodeExecutable, cliPath;
  bool nodeModulesOk = false;
  std::string error, browserHint;
  bool daemonHealthy = false;
  std::string daemonUrl;
  bool daemonServerOk = false;
  std::string daemonServerPath;
};
// Members in the record's order, empty texts left out.
nlohmann::ordered_json statusJSON(const Status& s);

// Gathers the above into one record. Never fails.
Status Probe(platform::ProcessRunner& runner = platform::systemRunner());

}  // namespace qorvan::printing::reportengine
