#pragma once
// Runs a real program of this build (the server by default) for end-to-end
// tests: its own working folder, environment overrides, arguments, captured
// output, and signals.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qorvan::testsupport {

// A loopback port that nothing listens on right now.
uint16_t freePort();
// build/bin of this build (QORVAN_BIN_DIR set by the test runner).
std::string binDir();

class ServerProcess {
 public:
  // env: variables to set (a nullopt value removes the variable); the rest
  // of the test's environment is passed on.
  // program: a file of binDir(); args: its arguments.
  ServerProcess(std::string workdir, std::map<std::string, std::optional<std::string>> env,
                std::string program = "qorvan-server", std::vector<std::string> args = {});
  ~ServerProcess();  // kills the process if it still runs

  void start();
  // Polls GET /api/v1/health until it answers 200; false after the time.
  bool waitHealthy(uint16_t port, std::chrono::milliseconds within = std::chrono::seconds(20));
  void signal(int sig);
  // The exit code, or nothing when it did not end in time (-signal when killed by one).
  std::optional<int> waitExit(std::chrono::milliseconds within = std::chrono::seconds(20));
  // Standard error as written so far.
  std::string log() const;
  std::string output() const;

 private:
  std::string workdir_;
  std::map<std::string, std::optional<std::string>> env_;
  std::string program_;
  std::vector<std::string> args_;
  int pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace qorvan::testsupport
