#pragma once
// Runs a child process with the server's environment (core::env snapshot)
// and collects what it prints. Arguments go to the program as a vector: no
// shell ever reads them.
#include <chrono>
#include <string>
#include <vector>

namespace qorvan::platform {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string output;  // standard output and standard error
  std::string error;   // why it did not start
};

struct ProcessInput {
  // Written to the child's standard input, which is then closed; without
  // text the child reads /dev/null.
  std::string stdinText;
  // "NAME=value" entries added to the environment, replacing a variable of
  // the same name (passwords travel here, never on the command line).
  std::vector<std::string> extraEnv;
  // The child's working folder; empty: ours.
  std::string workDir;
};

// argv[0] is looked up on the environment's PATH when it holds no "/".
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const ProcessInput& input = {});

// The executable file of that name on the environment's PATH; "" when there
// is none (or the name holds a "/").
std::string lookPath(const std::string& name);

// "exit status N", "timed out" or why it did not start; "" for exit status 0.
std::string processFailure(const ProcessResult& r);

// The process runner as a layer, so callers can be tested with a recording
// runner.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const ProcessInput& input) = 0;
};

// runProcess.
ProcessRunner& systemRunner();

}  // namespace qorvan::platform
