#pragma once
// Recording fakes of the machine the Firebird preparation reaches: services,
// folder rights, process kills, child processes, the clock and the service
// manager login. Nothing here touches a real service or process.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "platform/folder_rights.hpp"
#include "platform/process.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"
#include "setup/firebird_tools.hpp"

namespace qorvan::setup::testing {

class FakeClock final : public core::Clock {
 public:
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::time_point{} + elapsed;
  }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point{} + elapsed;
  }
  void sleepFor(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    elapsed += d;
  }
  std::chrono::milliseconds elapsed{0};
  std::vector<std::chrono::milliseconds> sleeps;
};

class FakeServices final : public platform::ServiceControl {
 public:
  std::set<std::string> installed{"firebird3.0"};
  std::set<std::string> runningNow{"firebird3.0"};
  // A started service runs after this many more running() checks.
  int checksUntilRunning = 0;
  std::string startFailure;
  std::vector<std::string> started, stopped;

  bool exists(const std::string& name) override { return installed.count(name) > 0; }
  bool running(const std::string& name) override {
    if (pending_.count(name) && --pending_[name] < 0) {
      pending_.erase(name);
      runningNow.insert(name);
    }
    return runningNow.count(name) > 0;
  }
  std::string start(const std::string& name) override {
    started.push_back(name);
    if (!startFailure.empty()) return startFailure;
    pending_[name] = checksUntilRunning;
    return {};
  }
  void stop(const std::string& name) override {
    stopped.push_back(name);
    runningNow.erase(name);
  }

 private:
  std::map<std::string, int> pending_;
};

class FakeRights final : public platform::FolderRights {
 public:
  std::vector<std::pair<std::string, std::string>> grants;  // folder, group
  std::string grantGroup(const std::string& folder, const std::string& group) override {
    grants.emplace_back(folder, group);
    return {};
  }
};

class FakeKiller final : public platform::ProcessKiller {
 public:
  std::vector<std::string> killed;
  int killByName(const std::string& name) override {
    killed.push_back(name);
    return 0;
  }
  int killByExecutable(const std::string& path) override {
    killed.push_back(path);
    return 0;
  }
};

struct RecordedRun {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string stdinText;
  std::string workDir;
  // The value of an extra environment entry, "" when absent.
  std::string envValue(const std::string& name) const {
    for (const auto& e : env)
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return {};
  }
  bool creates() const { return stdinText.find("CREATE DATABASE") != std::string::npos; }
  // The database of a CREATE DATABASE statement, its quotes undone.
  std::string createdPath() const {
    size_t open = stdinText.find('\'');
    size_t end = stdinText.find("' USER");
    if (open == std::string::npos || end == std::string::npos) return {};
    std::string target;
    for (size_t i = open + 1; i < end; ++i) {
      target += stdinText[i];
      if (stdinText[i] == '\'' && i + 1 < end && stdinText[i + 1] == '\'') ++i;
    }
    return target.substr(target.find(':') + 1);
  }
};

// Records every run; respond decides the outcome (exit status and output).
// By default every run succeeds and a CREATE DATABASE makes its file.
class FakeRunner final : public platform::ProcessRunner {
 public:
  std::vector<RecordedRun> runs;
  std::function<platform::ProcessResult(const RecordedRun&)> respond;

  platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds,
                              const platform::ProcessInput& input) override {
    runs.push_back({argv, input.extraEnv, input.stdinText, input.workDir});
    platform::ProcessResult r = respond ? respond(runs.back()) : ok();
    if (r.exit_code == 0 && runs.back().creates()) std::ofstream(runs.back().createdPath()) << "fdb";
    return r;
  }
  static platform::ProcessResult ok() {
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = 0;
    return r;
  }
  static platform::ProcessResult fail(std::string output) {
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = 1;
    r.output = std::move(output);
    return r;
  }
};

// The fakes together as a machine; serviceLogin accepts the passwords in
// acceptedLogins (user "SYSDBA" or the configured user alike).
struct FakeMachine {
  FakeServices services;
  FakeRights rights;
  FakeKiller killer;
  FakeRunner runner;
  FakeClock clock;
  std::set<std::string> acceptedLogins;
  std::vector<std::string> serviceLogins;  // "user/password" tried

  std::shared_ptr<FirebirdMachine> machine() {
    auto m = std::make_shared<FirebirdMachine>();
    m->services = &services;
    m->rights = &rights;
    m->killer = &killer;
    m->runner = &runner;
    m->clock = &clock;
    m->serviceLogin = [this](const std::string&, const std::string& user, const std::string& password) {
      serviceLogins.push_back(user + "/" + password);
      if (!acceptedLogins.count(password)) throw core::Error("Your user name and password are not defined");
    };
    m->sysdbaPasswordFile = "/nonexistent/SYSDBA.password";
    m->securityDatabases = {};
    return m;
  }
};

}  // namespace qorvan::setup::testing
