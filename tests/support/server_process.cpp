/*
 * Spawns a program and follows it by its process id. start() prepares the environment and sends
 * both output streams to files in the working folder, which log() and output() read back.
 * waitHealthy() and waitExit() poll the child, and whichever sees it end stores the result in
 * exit_. From then on signal() and the destructor leave the id alone, since the system may reuse
 * it. start() has to come before either wait, because pid_ is -1 until then and waitpid takes -1
 * as any child.
 */
#include "support/server_process.hpp"

#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/env.hpp"
#include "http/raw_client.hpp"

namespace qorvan::testsupport {

uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then reads the choice back in network
  // byte order.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string binDir() {
  std::string d = core::env::get("QORVAN_BIN_DIR");
  if (!d.empty()) return d;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating zero, so the length has to come from its result.
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

ServerProcess::ServerProcess(std::string workdir, std::map<std::string, std::optional<std::string>> env,
                             std::string program, std::vector<std::string> args)
    : workdir_(std::move(workdir)), env_(std::move(env)), program_(std::move(program)), args_(std::move(args)) {}

ServerProcess::~ServerProcess() {
  // An unset exit_ means the child has not been reaped. SIGKILL cannot be caught, and the waitpid
  // after it keeps a zombie from staying behind.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

void ServerProcess::start() {
  std::map<std::string, std::string> vars;
  for (const auto& kv : core::env::snapshot()) {
    auto eq = kv.find('=');
    // Only the first '=' splits, so "A=b=c" gives the name A and the value "b=c".
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // A report-engine root of a bare cli.js: the server keeps it (it searches
  // further only for a folder without one) and no sign-in finds a daemon
  // entry to start. A test that wants the engine sets its own root.
  if (!env_.contains("QORVAN_REPORT_ENGINE_ROOT")) {
    std::error_code ec;
    std::filesystem::create_directories(workdir_ + "/no-report-engine", ec);
    std::ofstream(workdir_ + "/no-report-engine/cli.js").flush();
    vars["QORVAN_REPORT_ENGINE_ROOT"] = workdir_ + "/no-report-engine";
  }
  // Applied last, so the test's own values win over the inherited ones. A nullopt entry for the
  // engine root also counts as present above, and the child then runs without that variable.
  for (const auto& [k, v] : env_) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of envs, which must be complete before this loop and stay
  // alive until the spawn.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string bin = binDir() + "/" + program_;
  std::string errPath = workdir_ + "/server.stderr";
  std::string outPath = workdir_ + "/server.stdout";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added. With the folder change last, a relative workdir_ still puts
  // both files where log() and output() look for them.
  posix_spawn_file_actions_addchdir_np(&fa, workdir_.c_str());
  // The child starts with no signals blocked whatever this test process blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the mask set above is ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv{bin.data()};
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, bin.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + bin);
}

bool ServerProcess::waitHealthy(uint16_t port, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (exit_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // exit(3) is kept as 3 and a death by SIGKILL as -9; exit codes are never negative, so the
      // two cannot be confused.
      exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return false;
    }
    // An exception counts as not ready yet and leads to another try. The deadline is checked only
    // between tries, so a slow request can run past it.
    try {
      http::testing::RawClient c(port);
      auto r = c.request("GET", "/api/v1/health");
      if (r.status == 200) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void ServerProcess::signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds within) {
  // An ended child can be reaped only once, so later calls, also after waitHealthy() saw the end,
  // are answered from the kept result.
  if (exit_) return exit_;
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return exit_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A file that cannot be opened reads as an empty string.
static std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string ServerProcess::log() const { return slurp(workdir_ + "/server.stderr"); }
std::string ServerProcess::output() const { return slurp(workdir_ + "/server.stdout"); }

}  // namespace qorvan::testsupport
