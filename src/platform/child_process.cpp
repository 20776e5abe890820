/*
 * Launches a program with posix_spawn in a session of its own and hands back its pid or the reason
 * it did not start. The pid then goes to either wait, which blocks and tells how the child ended,
 * or release, which reaps it on a detached thread; with neither, an ended child stays a zombie
 * while we run. The starter holds no state, so callers can share the one instance.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "core/env.hpp"
#include "platform/process.hpp"

namespace qorvan::platform {

// The map remembers where each name sits in the result, so a later entry overwrites in place: A=1,
// B=2, A=3 gives A=3, B=2. An entry without "=" counts as a name as a whole.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::map<std::string, size_t> at;
  for (const auto& e : entries) {
    const std::string name = e.substr(0, e.find('='));
    auto it = at.find(name);
    if (it != at.end()) {
      out[it->second] = e;
    } else {
      at.emplace(name, out.size());
      out.push_back(e);
    }
  }
  return out;
}

namespace {

class SystemStarter final : public ProcessStarter {
 public:
  Started start(const ChildStart& child) override {
    Started s;
    if (child.argv.empty()) {
      s.error = "no program";
      return s;
    }
    std::string prog = child.argv[0].find('/') == std::string::npos ? lookPath(child.argv[0]) : child.argv[0];
    if (prog.empty()) {
      s.error = "executable file not found in $PATH";
      return s;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (child.outputFd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, child.outputFd, 1);
      posix_spawn_file_actions_adddup2(&fa, child.outputFd, 2);
    }
    if (!child.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, child.workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    std::vector<std::string> envs = mergeEnvironment(child.env.empty() ? core::env::snapshot() : child.env);
    std::vector<char*> envp;
    // These pointers lead into the strings of envs, so envs must not change or go away before the
    // spawn. The same holds for args and av below; both arrays need the closing null.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = child.argv;
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, av.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so rc is turned into text and not errno.
    if (rc != 0) {
      s.error = std::strerror(rc);
      return s;
    }
    s.pid = pid;
    return s;
  }

  std::string wait(int pid) override {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      // A signal can interrupt the wait while the child still runs; only other errors end it.
      if (errno != EINTR) return std::strerror(errno);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "ended";
  }

  void release(int pid) override {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

}  // namespace

ProcessStarter& systemProcessStarter() {
  static SystemStarter s;
  return s;
}

}  // namespace qorvan::platform
