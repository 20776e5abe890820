#include "desktop/supervisor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/child_process.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"
#include "setup/pending_restore.hpp"
#include "installation/paths.hpp"

namespace qorvan::desktop {

namespace paths = setup::paths;
using core::text::trimmed;

namespace {

constexpr const char* kNotesPointer = " (see \"Qorvan Desktop\" in README.md)";
constexpr const char* kExecutableNames[] = {"qorvan-server", "server"};

// Reads the answer's head; the body is never read.
HealthAnswer readHead(int fd, std::chrono::steady_clock::time_point deadline) {
  HealthAnswer a;
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      a.error = "timeout awaiting response headers";
      return a;
    }
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buf, static_cast<size_t>(got));
  }
  auto end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    a.error = "malformed HTTP response";
    return a;
  }
  head.resize(end);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= head.size();) {
    size_t nl = head.find("\r\n", at);
    if (nl == std::string::npos) nl = head.size();
    lines.emplace_back(std::string_view(head).substr(at, nl - at));
    at = nl + 2;
  }
  std::string_view status = lines.front();
  if (!status.starts_with("HTTP/") || status.find(' ') == std::string_view::npos) {
    a.error = "malformed HTTP status line";
    return a;
  }
  status.remove_prefix(status.find(' ') + 1);
  a.status = std::atoi(std::string(status.substr(0, 3)).c_str());
  for (size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (core::text::trim_space(lines[i].substr(0, colon)).size() == 6 && strncasecmp(lines[i].data(), "Server", 6) == 0) {
      a.server = std::string(core::text::trim_space(lines[i].substr(colon + 1)));
    }
  }
  return a;
}

std::string readFileError(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : fmt::format("open {}: {}", path, std::strerror(errno));
  char c;
  ssize_t n = ::read(fd, &c, 1);
  std::string err = n < 0 ? fmt::format("read {}: {}", path, std::strerror(errno)) : "";
  ::close(fd);
  return err;
}

}  // namespace

HealthAnswer getHealth(int port, Millis timeout) {
  HealthAnswer a;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    a.error = std::strerror(errno);
    return a;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    a.error = std::strerror(errno);
    ::close(fd);
    return a;
  }
  pollfd p{fd, POLLOUT, 0};
  int left = static_cast<int>(std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count());
  if (rc != 0) {
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::poll(&p, 1, std::max(left, 0)) <= 0) {
      a.error = "connect timeout";
      ::close(fd);
      return a;
    }
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) {
      a.error = std::strerror(soerr);
      ::close(fd);
      return a;
    }
  }
  const std::string req =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", kHealthPath, port);
  size_t sent = 0;
  while (sent < req.size()) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      p = {fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      continue;
    }
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent < req.size()) {
    a.error = "write failed";
    ::close(fd);
    return a;
  }
  a = readHead(fd, deadline);
  ::close(fd);
  return a;
}

Supervisor::Supervisor(Locations at, SupervisorDeps deps, int port, std::string serviceName)
    : at_(std::move(at)), deps_(deps), port_(port), serviceName_(std::move(serviceName)) {}

int Supervisor::portFromEnvironment() {
  const std::string v = core::env::trimmed("SERVER_PORT");
  char* end = nullptr;
  long p = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
  return (end && *end == '\0' && p > 0 && p <= 65535) ? static_cast<int>(p) : 8080;
}

std::string Supervisor::serviceNameFromEnvironment() {
  std::string name = core::env::trimmed("QORVAN_API_SERVICE");
  return name.empty() ? kDefaultServiceName : name;
}

std::string Supervisor::workDir() const { return !at_.exeDir.empty() ? at_.exeDir : at_.cwd; }

bool Supervisor::backendReady() {
  HealthAnswer a = getHealth(port_, kProbeTimeout);
  return a.error.empty() && a.status == 200 && a.server == kServerHeader;
}

bool Supervisor::waitBackendReady(Millis timeout, const ExitSignal* exited) {
  const Millis deadline = deps_.clock.now() + timeout;
  for (;;) {
    if (backendReady()) return true;
    const Millis left = deadline - deps_.clock.now();
    if (left.count() <= 0) return false;
    if (deps_.clock.sleepFor(std::min(kPollInterval, left), exited)) return false;
  }
}

std::vector<BackendCandidate> Supervisor::resolveBackendCandidates() const {
  std::vector<BackendCandidate> out;
  if (at_.exeDir.empty()) return out;
  const std::string d = at_.exeDir;
  for (const char* name : kExecutableNames) {
    for (const std::string& base : {paths::join(d, "../../backend"), paths::join(d, "../backend"), std::string()}) {
      const bool inBin = !base.empty();
      const std::string path =
          paths::abs_or_empty(inBin ? paths::join(base, std::string("bin/") + name) : paths::join(d, name));
      if (path.empty() || !paths::exists(path)) continue;
      bool seen = false;
      for (const auto& c : out) seen = seen || c.path == path;
      if (seen) continue;
      std::string dir = paths::abs_or_empty(inBin ? base : d);
      if (dir.empty()) dir = paths::dir(path);
      out.push_back({path, dir});
    }
  }
  return out;
}

int Supervisor::openBackendLogFile(const std::string& dir) {
  const std::string logs = paths::join(dir, "logs");
  try {
    paths::mkdir_all(logs);
  } catch (const core::Error& e) {
    core::log_warn("backend: could not open log file in {}: {} — using process stdout", dir, e.what());
    return -1;
  }
  const std::string file = paths::join(logs, "server.log");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    core::log_warn("backend: could not open log file in {}: open {}: {} — using process stdout", dir, file,
                   std::strerror(errno));
    return -1;
  }
  core::log_info("backend: logging to {}", file);
  lastLogFile_ = file;
  return fd;
}

StartOutcome Supervisor::tryStartBackend(const std::string& path, const std::string& dir) {
  platform::ChildStart child;
  child.argv = {path};
  child.workDir = dir;
  child.env = backendEnv(at_, dir);
  child.outputFd = openBackendLogFile(dir);
  platform::Started s = deps_.starter.start(child);
  if (child.outputFd >= 0) ::close(child.outputFd);
  if (!s.ok()) {
    core::log_error("backend: failed to start {}: {}", path, s.error);
    return {};
  }
  core::log_info("backend: started {} (pid {}, cwd {})", path, s.pid, dir);
  auto exited = std::make_shared<ExitSignal>();
  // The watcher alone fires the signal, once, when the process ends.
  std::thread([&starter = deps_.starter, pid = s.pid, path, exited] {
    std::string why = starter.wait(pid);
    if (!why.empty()) core::log_warn("backend: {} exited: {}", path, why);
    exited->fire();
  }).detach();
  if (deps_.clock.sleepFor(kSettleTime, exited.get())) {
    core::log_warn("backend: {} exited before ready", path);
    return {false, exited};
  }
  return {true, exited};
}

void Supervisor::applyPendingMainRestoreBeforeBackend(const std::string& workDir) {
  auto [dataDir, mainDB] = resolveDataDirAndMainDB(at_, workDir);
  if (dataDir.empty() || mainDB.empty()) return;
  const std::string marker = paths::join(dataDir, setup::kPendingMainRestoreFileName);
  if (std::string err = readFileError(marker); !err.empty()) {
    core::log_warn("database restore: read pending: {}", err);
    return;
  }
  std::optional<setup::PendingMainRestore> pending;
  try {
    pending = setup::ReadPendingMainRestore(dataDir);
  } catch (const core::Error& e) {
    if (std::string_view(e.what()) == "backupPathRequired") {
      core::log_warn("database restore: pending missing backupPath");
    } else {
      core::log_warn("database restore: parse pending: {}", e.what());
    }
    return;
  }
  if (!pending) return;
  const std::string backup = trimmed(pending->BackupPath);
  try {
    setup::RestoreMainDatabase(mainDB, backup);
  } catch (const core::Error& e) {
    core::log_warn("database restore: apply failed: {}", e.what());
    return;
  }
  if (::unlink(marker.c_str()) != 0) core::log_warn("database restore: remove pending: {}", std::strerror(errno));
  core::log_info("database restore: applied {} -> {}", backup, mainDB);
  if (!trimmed(pending->PreBackupPath).empty())
    core::log_info("database restore: pre-restore backup at {}", trimmed(pending->PreBackupPath));
}

BackendReadiness Supervisor::ensureBackendRunning() {
  BackendReadiness out;
  auto failed = [&](std::string reason) {
    core::log_error("{}", reason);
    out.reason = std::move(reason);
    out.logFile = lastLogFile_;
    return out;
  };
  if (backendReady()) {
    core::log_info("backend: already ready on :{}", port_);
    out.ready = true;
    return out;
  }
  applyPendingMainRestoreBeforeBackend(workDir());
  if (deps_.services.exists(serviceName_)) {
    out.serviceInstalled = true;
    if (waitBackendReady(kStartupWait, nullptr)) {
      core::log_info("backend: ready on :{} via user service {}", port_, serviceName_);
      out.ready = true;
      return out;
    }
    return failed(
        fmt::format("backend: user service {} is installed but API not ready — start with: systemctl --user start {}{}",
                    serviceName_, serviceName_, kNotesPointer));
  }
  for (const auto& c : resolveBackendCandidates()) {
    StartOutcome s = tryStartBackend(c.path, c.dir);
    if (!s.started) continue;
    if (waitBackendReady(kStartupWait, s.exited.get())) {
      core::log_info("backend: ready on :{} ({})", port_, c.path);
      out.ready = true;
      return out;
    }
    if (!s.exited->fired()) {
      out.starting = true;
      return failed(fmt::format(
          "backend: {} still running but API not ready within {}s — not starting another candidate (avoid duplicate :{})",
          c.path, kStartupWait.count() / 1000, port_));
    }
    core::log_warn("backend: {} exited while waiting for API readiness", c.path);
  }
  return failed(fmt::format(
      "backend: could not start API on :{} — check qorvan-server, database settings, the user service {}, or firewall{}",
      port_, serviceName_, kNotesPointer));
}

std::string Supervisor::restartOnce(const std::string& workDir) {
  const auto candidates = resolveBackendCandidates();
  for (const auto& c : candidates) deps_.killer.killByExecutable(c.path);
  deps_.clock.sleepFor(kKillPause, nullptr);
  applyPendingMainRestoreBeforeBackend(workDir);
  bool ready = false;
  for (const auto& c : candidates) {
    StartOutcome s = tryStartBackend(c.path, c.dir);
    if (s.started && waitBackendReady(kRestartWait, s.exited.get())) {
      ready = true;
      break;
    }
  }
  if (!ready) return "invalid argument";
  HealthAnswer a = getHealth(port_, kProbeTimeout);
  return a.error.empty() ? "" : fmt::format("Get \"http://127.0.0.1:{}{}\": {}", port_, kHealthPath, a.error);
}

std::string Supervisor::restartBackend(const std::string& workDirIn) {
  std::string dir = workDirIn.empty() ? at_.cwd : workDirIn;
  if (dir.empty()) return "getwd: current folder unknown";
  std::promise<std::string> mine;
  std::shared_future<std::string> running;
  {
    std::lock_guard lk(restartMu_);
    if (restarting_) {
      running = *restarting_;
    } else {
      restarting_ = mine.get_future().share();
    }
  }
  if (running.valid()) return running.get();
  std::string result = restartOnce(dir);
  {
    std::lock_guard lk(restartMu_);
    restarting_.reset();
  }
  mine.set_value(result);
  return result;
}

}  // namespace qorvan::desktop
