/*
 * Turns a report configuration into PDF bytes by two roads: a POST to the long-running daemon,
 * then a one-shot process fed through stdin. GeneratePDF settles root and readiness before either,
 * and both roads test their bytes with isAcceptedPDF. Requests and the warm-up start the daemon
 * through ensureDaemon, whose process-wide mutex lets one start run at a time. The warm-up lives
 * on a detached thread, counted so that waitPrewarmIdle can tell when none is left.
 */
#include "printing/report_engine_client.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "printing/loopback_http.hpp"
#include "printing/report_engine.hpp"

namespace qorvan::printing::reportengine {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kPollEvery{250};

std::mutex& startLock() {
  static std::mutex m;
  return m;
}

// Invalid UTF-8 in a text is replaced by U+FFFD; with the default handler dump would throw and the
// report would be lost.
std::string encode(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

fs::path tempDir() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

// The log is a fixed name in a folder everybody writes: never follow a
// link there, and write only to a file of our own user.
int openDaemonLog(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name, O_APPEND keeps earlier output,
  // and O_CLOEXEC keeps the descriptor out of programs executed later.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  // Checks the open descriptor, not the path, so the file examined is the one written to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct FolderRemover {
  fs::path dir;
  ~FolderRemover() {
    std::error_code ec;
    // Errors are dropped because this can run while an exception unwinds, when a second one would
    // end the process.
    fs::remove_all(dir, ec);
  }
};

std::string generateViaDaemon(const core::Context& ctx, const std::string& root, const nlohmann::json& config,
                              platform::ProcessRunner& runner) {
  // Stands outside the try: a daemon that cannot be started gets no restart, and the error goes
  // straight to GeneratePDF, which turns to the command line.
  ensureDaemon(root, runner);
  try {
    return postDaemonPdf(ctx, config);
  } catch (const core::Error& first) {
    // An error the daemon answered with is passed on as it is, and a finished context leaves no
    // time for a second try.
    if (!first.find<DaemonTransportError>() || ctx.done()) throw;
    // Saved now, since inside the nested handler the current exception is the restart's.
    std::exception_ptr firstFailure = std::current_exception();
    shutdownDaemon();
    // ensureDaemon returns at once while the old daemon still answers, so without this wait the
    // retry could go to a process about to exit.
    waitDaemonStopped(kHealthTimeout);
    try {
      ensureDaemon(root, runner);
    } catch (const std::exception&) {
      std::rethrow_exception(firstFailure);
    }
  }
  return postDaemonPdf(ctx, config);
}

std::atomic<int> prewarmsRunning{0};
std::mutex prewarmMu;
std::condition_variable prewarmIdle;

}  // namespace

bool isAcceptedPDF(std::string_view content) { return content.size() > 3 && content.starts_with("%PDF"); }

std::string daemonLogPath() { return (tempDir() / kDaemonLogName).string(); }

std::string GeneratePDF(const core::Context& ctx, const nlohmann::json& config, platform::ProcessRunner& runner) {
  const std::string root = Root();
  if (auto e = engineReadyError(root, runner)) throw *e;
  try {
    return generateViaDaemon(ctx, root, config, runner);
  } catch (const std::exception&) {
    // Whatever failed on the daemon's road, the command line gets its turn.
  }
  return generateViaSpawnCLI(ctx, root, config, runner);
}

void ensureDaemon(const std::string& root, platform::ProcessRunner& runner) {
  if (isDaemonHealthyNow()) return;
  std::lock_guard lock(startLock());
  // Asked again under the lock: another thread may have started the daemon while this one waited,
  // and a second start would compete for the same port.
  if (isDaemonHealthyNow()) return;
  const std::string entry = ServerJSPath(root);
  std::error_code ec;
  if (!fs::exists(entry, ec)) {
    throw core::Error("report-engine daemon entry missing: ",
                      core::Error("stat " + entry + ": " + (ec ? ec.message() : "no such file or directory")));
  }
  const std::string logPath = daemonLogPath();
  FdCloser log{openDaemonLog(logPath)};
  if (log.fd < 0) core::log_warn("report-engine: daemon log {} not usable, daemon output discarded", logPath);
  platform::ProcessInput in;
  in.workDir = root;
  applyEngineSpawnAttrs(&in);
  platform::DetachedStart d = runner.start({ResolveNodeExecutable(root), entry}, in, log.fd);
  if (!d.started) throw core::Error("start report-engine daemon: ", core::Error(d.error));
  // The lock stays held while polling, so threads that arrive meanwhile wait and then find the
  // daemon healthy.
  const auto deadline = std::chrono::steady_clock::now() + kStartHealthyWithin;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw core::errorf("report-engine daemon did not become healthy within {}s (see {})", kStartHealthyWithin.count(),
                         logPath);
    }
    if (isDaemonHealthyNow()) return;
    std::this_thread::sleep_for(kPollEvery);
  }
}

std::string postDaemonPdf(const core::Context& ctx, const nlohmann::json& config) {
  // The daemon expects the configuration under "config"; the command line gets it bare.
  const std::string body = encode(nlohmann::json{{"config", config}});
  LoopbackReply r;
  try {
    r = loopbackRequest(ctx, "POST", daemonBaseURL() + "/pdf", "application/json", body, {});
  } catch (const BodyReadError& e) {
    // The reply had begun, so this is deliberately no DaemonTransportError and causes no restart.
    throw core::Error("report-engine daemon response read failed: ", e);
  } catch (const core::Error& e) {
    throw DaemonTransportError(e);
  }
  if (r.status == 200) {
    if (isAcceptedPDF(r.body)) return std::move(r.body);
    throw core::Error("report-engine daemon: response is not a valid PDF");
  }
  std::string text;
  // Parsing without exceptions yields a value that is no object for a non-JSON body, which then
  // ends in the plain status message.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_object()) {
    if (auto it = j.find("error"); it != j.end() && it->is_string()) text = it->get<std::string>();
  }
  if (text.empty()) throw core::errorf("report-engine daemon returned status {}", r.status);
  throw core::Error("report-engine: " + text);
}

void shutdownDaemon() {
  try {
    // Uses its own context, so the caller's deadline does not cut the stop request short.
    loopbackRequest(core::Context::with_timeout(core::Context::background(), kHealthTimeout), "POST",
                    daemonBaseURL() + "/shutdown", "", "", kHealthTimeout);
  } catch (const core::Error&) {
    // Already gone, or going: either way the caller waits for it to stop.
  }
}

void waitDaemonStopped(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && isDaemonHealthyNow()) std::this_thread::sleep_for(kPollEvery);
}

std::string generateViaSpawnCLI(const core::Context& ctx, const std::string& root, const nlohmann::json& config,
                                platform::ProcessRunner& runner) {
  const std::string input = encode(config);
  std::string pattern = (tempDir() / "qorvan-report-pdf-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards; the
  // folder is open to this user alone.
  if (!::mkdtemp(pattern.data())) throw core::Error("mkdtemp " + pattern + ": " + std::strerror(errno));
  FolderRemover remove{pattern};
  const std::string output = (fs::path(pattern) / "report.pdf").string();
  const core::Context limit = core::Context::with_timeout(ctx, kOneShotLimit);
  platform::ProcessInput in;
  in.stdinText = input;
  in.extraEnv = {"CLI_JSON=1"};
  in.workDir = root;
  in.stderrOnly = true;
  // Just a pointer is stored, so limit must outlive the run below.
  in.cancel = &limit;
  applyEngineSpawnAttrs(&in);
  // The context's limit ends the run; the time-out is only its backstop.
  auto r = runner.run({ResolveNodeExecutable(root), CLIPath(root), "--stdin", "--output", output},
                      kOneShotLimit + std::chrono::seconds(5), in);
  if (std::string f = platform::processFailure(r); !f.empty()) {
    // The process's own output is preferred as the message, as it says more than the bare failure;
    // ClientCode later searches this text.
    throw core::Error("report-engine: " + (r.output.empty() ? f : r.output));
  }
  std::ifstream file(output, std::ios::binary);
  if (!file) throw core::Error("open " + output + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string pdf = std::move(bytes).str();
  if (!isAcceptedPDF(pdf)) throw core::Error("report-engine: output is not a valid PDF");
  return pdf;
}

std::string ClientCode(const std::exception* err) {
  if (!err) return {};
  // The missing root is known by its kind; the other failures are recognised by their wording.
  // "run npm install in report-engine/" matches "npm install", so rewording engineReadyError's
  // messages can change the code returned here.
  if (auto* e = dynamic_cast<const core::Error*>(err); e && e->find<RootNotFoundError>()) {
    return "reportEngineUnavailable";
  }
  const std::string t = core::text::ascii_lower(err->what());
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  const bool unavailable =
      has("report-engine root not found") || has("no chrome/edge") || (has("failed to launch") && has("browser")) ||
      has("puppeteer") || has("node_modules") || has("cli.js missing") || has("npm install") ||
      has("node not available") || (has("executable file not found") && has("node")) ||
      (has("is not recognized") && has("node")) || (has("enoent") && (has("node") || has("cli.js")));
  return unavailable ? "reportEngineUnavailable" : "";
}

void prewarmDaemonNow(platform::ProcessRunner& runner) {
  std::string root;
  try {
    root = Root();
  } catch (const core::Error&) {
    return;
  }
  // ensureDaemon would keep a daemon that is already running, so it has to be stopped first to get
  // a new one.
  if (isDaemonHealthyNow()) {
    shutdownDaemon();
    waitDaemonStopped(kHealthTimeout);
  }
  // An exception leaving the detached thread would end the process, so a failed start is just
  // logged.
  try {
    ensureDaemon(root, runner);
    core::log_info("report-engine daemon ready at {}", daemonBaseURL());
  } catch (const std::exception& e) {
    core::log_warn("report-engine daemon prewarm: {}", e.what());
  }
}

void PrewarmDaemon() {
  // Counted before the thread exists, so a waitPrewarmIdle called right afterwards already sees
  // it.
  ++prewarmsRunning;
  std::thread([] {
    prewarmDaemonNow();
    // Lowering the count under the waiter's mutex prevents a lost wake-up between its test of the
    // count and its sleep.
    std::lock_guard lock(prewarmMu);
    --prewarmsRunning;
    prewarmIdle.notify_all();
  }).detach();
}

void PrewarmDaemonOnce() {
  static std::once_flag once;
  std::call_once(once, [] { PrewarmDaemon(); });
}

bool waitPrewarmIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(prewarmMu);
  return prewarmIdle.wait_for(lock, limit, [] { return prewarmsRunning.load() == 0; });
}

}  // namespace qorvan::printing::reportengine
