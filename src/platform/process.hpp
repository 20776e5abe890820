#pragma once
// Runs a child process with the server's environment (core::env snapshot)
// and collects what it prints. Arguments go to the program as a vector: no
// shell ever reads them.
#include <chrono>
#include <string>
#include <vector>

namespace qorvan::core {
class Context;
}

namespace qorvan::platform {

struct ProcessResult {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;
  std::string output;      // standard output and standard error
  std::string error;       // why it did not start, or why it was killed
  bool cancelled = false;  // killed because its context ended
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
  // The child's nice value (0: ours).
  int nice = 0;
  // Output holds standard error only; standard output goes to /dev/null.
  bool stderrOnly = false;
  // The child is killed when this context ends (as by the time-out).
  const core::Context* cancel = nullptr;
};

struct DetachedStart {
  bool started = false;
  std::string error;  // why it did not start
};

// Starts the program in a session of its own, reparented away from us so
// nobody ever waits for it; standard input is /dev/null and standard output
// and error go to outFd (-1: /dev/null). Only workDir, extraEnv and nice of
// the input are used.
DetachedStart startDetached(const std::vector<std::string>& argv, const ProcessInput& input, int outFd);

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
  virtual DetachedStart start(const std::vector<std::string>& argv, const ProcessInput& input, int outFd) {
    return startDetached(argv, input, outFd);
  }
};

// runProcess and startDetached.
ProcessRunner& systemRunner();

}  // namespace qorvan::platform
