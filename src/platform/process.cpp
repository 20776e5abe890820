#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/env.hpp"

namespace qorvan::platform {
namespace {

std::string findOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = core::env::get("PATH");
  size_t i = 0;
  while (i <= path.size()) {
    size_t c = path.find(':', i);
    if (c == std::string::npos) c = path.size();
    std::string dir = path.substr(i, c - i);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    struct stat st{};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    i = c + 1;
  }
  return {};
}

// The snapshot with the extra entries, each replacing its name's entry.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> envs = core::env::snapshot();
  for (const auto& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(envs, [&](const std::string& have) { return have.compare(0, name.size(), name) == 0; });
    envs.push_back(e);
  }
  return envs;
}

}  // namespace

std::string lookPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  return findOnPath(name);
}

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const ProcessInput& input) {
  ProcessResult r;
  if (argv.empty()) {
    r.error = "no program";
    return r;
  }
  std::string prog = findOnPath(argv[0]);
  if (prog.empty()) {
    r.error = "executable file not found in $PATH";
    return r;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  const bool feed = !input.stdinText.empty();
  // A socket pair rather than a pipe: send() with MSG_NOSIGNAL cannot raise
  // SIGPIPE when the child exits before reading all of its input.
  int in[2] = {-1, -1};
  if (feed && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
    r.error = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (feed) posix_spawn_file_actions_adddup2(&fa, in[1], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!input.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, input.workDir.c_str());

  std::vector<std::string> envs = childEnvironment(input.extraEnv);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, av.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (feed) ::close(in[1]);
  if (rc != 0) {
    ::close(fds[0]);
    if (feed) ::close(in[0]);
    r.error = std::strerror(rc);
    return r;
  }
  r.started = true;
  // Input and output go together: a child that prints much before it reads
  // everything would otherwise block both sides.
  int to_child = feed ? in[0] : -1;
  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    int n = ::poll(p, to_child >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    if (to_child >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::send(to_child, input.stdinText.data() + written, input.stdinText.size() - written,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) written += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.stdinText.size()) {
        ::close(to_child);  // end of input (or the child stopped reading)
        to_child = -1;
      }
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (r.output.size() < (1 << 20)) r.output.append(buf, static_cast<size_t>(got));
  }
  if (to_child >= 0) ::close(to_child);
  ::close(fds[0]);
  if (r.timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::string processFailure(const ProcessResult& r) {
  if (!r.started) return r.error.empty() ? std::string("not started") : r.error;
  if (r.timed_out) return "timed out";
  if (r.exit_code == 0) return {};
  return r.exit_code < 0 ? std::string("signal: killed") : "exit status " + std::to_string(r.exit_code);
}

namespace {

class SystemRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                    const ProcessInput& input) override {
    return runProcess(argv, timeout, input);
  }
};

}  // namespace

ProcessRunner& systemRunner() {
  static SystemRunner runner;
  return runner;
}

}  // namespace qorvan::platform
