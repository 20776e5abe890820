#include "platform/process_kill.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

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

class SystemProcessKiller final : public ProcessKiller {
 public:
  int killByName(const std::string& name) override {
    if (name.empty()) return 0;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    int n = 0;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(d)) {
      const std::string pid = e->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t p = static_cast<pid_t>(std::stol(pid));
      if (p == self || exeName(pid) != name) continue;
      if (::kill(p, SIGKILL) == 0) ++n;
    }
    ::closedir(d);
    return n;
  }
};

}  // namespace

ProcessKiller& systemProcessKiller() {
  static SystemProcessKiller k;
  return k;
}

}  // namespace qorvan::platform
