#pragma once
// Runs a child process with the server's environment (core::env snapshot)
// and collects what it prints.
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

// argv[0] is looked up on the environment's PATH when it holds no "/".
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace qorvan::platform
