#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/context.hpp"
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
    struct stat st {};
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

// A child's argument and environment arrays, made before it is started.
struct ChildArrays {
  std::vector<std::string> envs, args;
  std::vector<char*> envp, av;
  ChildArrays(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv)
      : envs(childEnvironment(extraEnv)), args(argv) {
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
  }
};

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
  if (input.stderrOnly) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (feed) posix_spawn_file_actions_adddup2(&fa, in[1], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!input.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, input.workDir.c_str());

  // A lower priority must hold from the child's first instruction: set on
  // its pid after the spawn, a shell could already have started its own
  // children at the old one. nice(1) sets it and then becomes the program.
  std::vector<std::string> args = argv;
  bool niced = false;
  if (input.nice != 0) {
    if (std::string nicer = findOnPath("nice"); !nicer.empty()) {
      args = {nicer, "-n", std::to_string(input.nice), prog};
      args.insert(args.end(), argv.begin() + 1, argv.end());
      prog = nicer;
      niced = true;
    }
  }
  ChildArrays child(args, input.extraEnv);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, child.av.data(), child.envp.data());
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
  if (input.nice != 0 && !niced) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), input.nice);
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
    if (input.cancel && input.cancel->done()) {
      r.cancelled = true;
      r.error = input.cancel->err();
      break;
    }
    // With a context, look at it at least every 100 ms.
    if (input.cancel) left = std::min(left, std::chrono::milliseconds(100));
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
  if (r.timed_out || r.cancelled) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

std::string processFailure(const ProcessResult& r) {
  if (!r.started) return r.error.empty() ? std::string("not started") : r.error;
  if (r.cancelled) return "signal: killed (" + r.error + ")";
  if (r.timed_out) return "timed out";
  if (r.exit_code == 0) return {};
  return r.exit_code < 0 ? std::string("signal: killed") : "exit status " + std::to_string(r.exit_code);
}

DetachedStart startDetached(const std::vector<std::string>& argv, const ProcessInput& input, int outFd) {
  DetachedStart d;
  if (argv.empty()) {
    d.error = "no program";
    return d;
  }
  std::string prog = findOnPath(argv[0]);
  if (prog.empty()) {
    d.error = "executable file not found in $PATH";
    return d;
  }
  // Everything the children need is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  ChildArrays child(argv, input.extraEnv);
  const char* dir = input.workDir.empty() ? nullptr : input.workDir.c_str();
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    d.error = std::strerror(errno);
    return d;
  }
  // The grandchild reports a failed exec (its errno) here; a successful
  // exec closes the pipe empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    d.error = std::strerror(errno);
    ::close(devnull);
    return d;
  }
  const int out = outFd >= 0 ? outFd : devnull;
  const int nice = input.nice;
  const long maxFd = std::min<long>(::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024, 65536);
  pid_t mid = ::fork();
  if (mid < 0) {
    d.error = std::strerror(errno);
    ::close(devnull);
    ::close(report[0]);
    ::close(report[1]);
    return d;
  }
  if (mid == 0) {
    ::setsid();
    pid_t grand = ::fork();
    if (grand != 0) ::_exit(grand < 0 ? 1 : 0);
    int err = 0;
    if (::dup2(devnull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) err = errno;
    if (!err && dir && ::chdir(dir) != 0) err = errno;
    // It outlives us: none of our descriptors (listening sockets, database
    // files) may stay open in it.
    if (!err && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!err) {
      if (nice != 0) ::setpriority(PRIO_PROCESS, 0, nice);
      ::execve(prog.c_str(), child.av.data(), child.envp.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(devnull);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    d.error = "fork failed";
  } else if (got == static_cast<ssize_t>(sizeof err)) {
    d.error = std::strerror(err);
  } else {
    d.started = true;
  }
  return d;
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
