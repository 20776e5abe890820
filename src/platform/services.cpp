#include "platform/services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "core/text.hpp"
#include "platform/process.hpp"

namespace qorvan::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kServiceCommandTimeout = 120s;

bool systemdRuns() {
  struct stat st {};
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string initScript(const std::string& name) { return "/etc/init.d/" + name; }

ProcessResult serviceCommand(const std::string& name, const std::string& verb) {
  if (systemdRuns()) return runProcess({"systemctl", verb, name + ".service"}, kServiceCommandTimeout);
  return runProcess({initScript(name), verb}, kServiceCommandTimeout);
}

class SystemServices final : public ServiceControl {
 public:
  bool exists(const std::string& name) override {
    if (!validServiceName(name)) return false;
    if (systemdRuns()) {
      // Exit status 4 means no such unit; a stopped unit answers 3.
      ProcessResult r = runProcess({"systemctl", "status", name + ".service"}, kServiceCommandTimeout);
      return r.started && !r.timed_out && r.exit_code >= 0 && r.exit_code != 4;
    }
    const std::string script = initScript(name);
    struct stat st {};
    return ::stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(script.c_str(), X_OK) == 0;
  }
  bool running(const std::string& name) override {
    if (!exists(name)) return false;
    if (systemdRuns())
      return runProcess({"systemctl", "is-active", "--quiet", name + ".service"}, kServiceCommandTimeout).exit_code == 0;
    return serviceCommand(name, "status").exit_code == 0;
  }
  std::string start(const std::string& name) override {
    if (!validServiceName(name)) return "invalid service name";
    ProcessResult r = serviceCommand(name, "start");
    std::string failure = processFailure(r);
    if (failure.empty()) return {};
    return failure + ": " + std::string(core::text::trim_space(r.output));
  }
  void stop(const std::string& name) override {
    if (validServiceName(name)) serviceCommand(name, "stop");
  }
};

class UserServices final : public ServiceControl {
 public:
  explicit UserServices(ProcessRunner& runner) : runner_(runner) {}
  bool exists(const std::string& name) override {
    if (!validServiceName(name)) return false;
    ProcessResult r = run({"systemctl", "--user", "show", "-p", "LoadState", "--value", name + ".service"});
    return r.started && !r.timed_out && r.exit_code == 0 && core::text::trim_space(r.output) == "loaded";
  }
  bool running(const std::string& name) override {
    return exists(name) && run({"systemctl", "--user", "is-active", "--quiet", name + ".service"}).exit_code == 0;
  }
  std::string start(const std::string& name) override {
    if (!validServiceName(name)) return "invalid service name";
    ProcessResult r = run({"systemctl", "--user", "start", name + ".service"});
    std::string failure = processFailure(r);
    if (failure.empty()) return {};
    return failure + ": " + std::string(core::text::trim_space(r.output));
  }
  void stop(const std::string& name) override {
    if (validServiceName(name)) run({"systemctl", "--user", "stop", name + ".service"});
  }

 private:
  ProcessResult run(const std::vector<std::string>& argv) { return runner_.run(argv, kServiceCommandTimeout, {}); }
  ProcessRunner& runner_;
};

}  // namespace

bool validServiceName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == '@';
    if (!ok) return false;
  }
  return true;
}

ServiceControl& systemServices() {
  static SystemServices s;
  return s;
}

ServiceControl& userServices() {
  static UserServices s(systemRunner());
  return s;
}

std::unique_ptr<ServiceControl> userServicesOver(ProcessRunner& runner) {
  return std::make_unique<UserServices>(runner);
}

}  // namespace qorvan::platform
