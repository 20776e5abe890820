#include "platform/process_kill.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fstream>

namespace qorvan::platform {
namespace {

// The executable's base name: the target of /proc/<pid>/exe, else its comm.
std::string exeName(const std::string& pid) {
  char buf[4096];
  const std::string exe = "/proc/" + pid + "/exe";
  ssize_t n = ::readlink(exe.c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The target of /proc/<pid>/exe; "" when it cannot be read. A file
// replaced on disk since the start still names the same path.
std::string exePath(const std::string& pid) {
  char buf[PATH_MAX];
  const std::string exe = "/proc/" + pid + "/exe";
  ssize_t n = ::readlink(exe.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

template <typename Match>
int killMatching(Match match) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  int n = 0;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    const std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = static_cast<pid_t>(std::stol(pid));
    if (p == self || !match(pid)) continue;
    if (::kill(p, SIGKILL) == 0) ++n;
  }
  ::closedir(d);
  return n;
}

class SystemProcessKiller final : public ProcessKiller {
 public:
  int killByExecutable(const std::string& path) override {
    char buf[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), buf)) return 0;
    const std::string target = buf;
    const uid_t me = ::getuid();
    return killMatching([&](const std::string& pid) {
      struct stat st {};
      if (::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != me) return false;
      return exePath(pid) == target;
    });
  }

  int killByName(const std::string& name) override {
    if (name.empty()) return 0;
    return killMatching([&](const std::string& pid) { return exeName(pid) == name; });
  }
};

}  // namespace

ProcessKiller& systemProcessKiller() {
  static SystemProcessKiller k;
  return k;
}

}  // namespace qorvan::platform
