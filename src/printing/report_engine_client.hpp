#pragma once
// Renders a report configuration to PDF through the report engine: its
// daemon, started on demand and restarted once after a transport failure,
// else a one-shot run of its command line. Only a reply that is a PDF is
// accepted.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/process.hpp"

namespace qorvan::printing::reportengine {

inline constexpr std::chrono::seconds kStartHealthyWithin{30};
inline constexpr std::chrono::seconds kOneShotLimit{300};
inline constexpr const char* kDaemonLogName = "qorvan-report-engine-daemon.log";

// A PDF request that got no reply: the only kind that leads to a restart.
class DaemonTransportError : public core::Error {
 public:
  explicit DaemonTransportError(const core::Error& cause)
      : core::Error("report-engine daemon request failed: ", cause) {}
  QORVAN_ERROR_CLONE(DaemonTransportError)
};

// More than 3 bytes, beginning "%PDF".
bool isAcceptedPDF(std::string_view content);

// Bytes of the PDF; throws the root, readiness or one-shot failure.
std::string GeneratePDF(const core::Context& ctx, const nlohmann::json& config,
                        platform::ProcessRunner& runner = platform::systemRunner());
// "reportEngineUnavailable" for the engine's missing-piece failures, else "".
std::string ClientCode(const std::exception* err);

// Starts the daemon unless it answers healthy (one start at a time).
void ensureDaemon(const std::string& root, platform::ProcessRunner& runner = platform::systemRunner());
std::string postDaemonPdf(const core::Context& ctx, const nlohmann::json& config);
std::string generateViaSpawnCLI(const core::Context& ctx, const std::string& root, const nlohmann::json& config,
                                platform::ProcessRunner& runner = platform::systemRunner());
void shutdownDaemon();
void waitDaemonStopped(std::chrono::milliseconds limit);
// The daemon log's full path in the temporary folder.
std::string daemonLogPath();

// The warm-up: replaces a running daemon by a new one; logs the outcome.
void prewarmDaemonNow(platform::ProcessRunner& runner = platform::systemRunner());
// The warm-up as a background task nothing waits for.
void PrewarmDaemon();
// PrewarmDaemon at most once per process.
void PrewarmDaemonOnce();
// Waits until no background warm-up is running (tests); false on time-out.
bool waitPrewarmIdle(std::chrono::milliseconds limit);

}  // namespace qorvan::printing::reportengine
