#pragma once
// What the desktop shell's tests share: a temporary folder laid out as an
// installation, clocks that run the shell's waits at once, recording fakes of
// the platform, and copies of the stand-in server placed where the shell
// looks for its server.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/clock.hpp"
#include "platform/child_process.hpp"
#include "platform/desktop_actions.hpp"
#include "platform/process.hpp"
#include "platform/process_kill.hpp"
#include "platform/services.hpp"

namespace qorvan::desktop::desktoptest {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qorvan-desktop-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  fs::path path_;
};

inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Real waits shortened by a factor: the shell's 30 s are 3 s here.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(int factor = 10) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  Millis now() override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start_) * factor_;
  }
  bool sleepFor(Millis d, const ExitSignal* signal) override {
    const Millis real = d / factor_;
    if (signal) return signal->waitFor(real);
    std::this_thread::sleep_for(real);
    return false;
  }

 private:
  int factor_;
  std::chrono::steady_clock::time_point start_;
};

// Time moves only when the test says so.
class ManualClock final : public Clock {
 public:
  Millis now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  bool sleepFor(Millis d, const ExitSignal*) override {
    std::unique_lock lk(mu_);
    const Millis until = now_ + d;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return now_ >= until; });
    --sleepers_;
    return false;
  }
  void advance(Millis d) {
    {
      std::lock_guard lk(mu_);
      now_ += d;
    }
    cv_.notify_all();
  }
  // Blocks until n sleepers wait on the clock.
  void awaitSleepers(int n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(10), [&] { return sleepers_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Millis now_{0};
  int sleepers_ = 0;
};

class FakeServices final : public platform::ServiceControl {
 public:
  explicit FakeServices(bool installed = false) : installed_(installed) {}
  std::vector<std::string> asked;
  bool exists(const std::string& name) override {
    asked.push_back(name);
    return installed_;
  }
  bool running(const std::string&) override { return false; }
  std::string start(const std::string& name) override {
    started.push_back(name);
    return {};
  }
  void stop(const std::string&) override {}
  std::vector<std::string> started;

 private:
  bool installed_;
};

// Records what would run; answers with the exit code of its table.
class RecordingRunner final : public platform::ProcessRunner {
 public:
  std::vector<std::vector<std::string>> runs;
  int exitCode = 0;
  std::string output;
  platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds,
                              const platform::ProcessInput&) override {
    runs.push_back(argv);
    platform::ProcessResult r;
    r.started = true;
    r.exit_code = exitCode;
    r.output = output;
    return r;
  }
};

class RecordingStarter final : public platform::ProcessStarter {
 public:
  std::vector<std::vector<std::string>> starts;
  bool fail = false;
  platform::Started start(const platform::ChildStart& child) override {
    starts.push_back(child.argv);
    if (fail) return {-1, "executable file not found in $PATH"};
    return {424242, ""};
  }
  std::string wait(int) override { return {}; }
  void release(int pid) override { released.push_back(pid); }
  std::vector<int> released;
};

// The stand-in server copied to path with its behaviour.
inline void placeStandin(const std::string& path, const std::string& mode) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(DESKTOP_STANDIN, path, fs::copy_options::overwrite_existing);
  writeFile(path + ".mode", mode);
}

// The environment the stand-in at path started with, one entry a line.
inline std::string standinEnv(const std::string& path) { return readAll(path + ".env"); }

inline bool processAlive(const std::string& exe) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec).string() == exe) return true;
  }
  return false;
}

// Ends the stand-ins a test started, by their paths.
class StandinReaper {
 public:
  void add(const std::string& path) { paths_.push_back(path); }
  ~StandinReaper() {
    for (const auto& p : paths_) platform::systemProcessKiller().killByExecutable(p);
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace qorvan::desktop::desktoptest
