#pragma once
// Starts a program that runs on its own (a server, a viewer) instead of
// waiting for it as runProcess does. Arguments go to the program as a
// vector: no shell ever reads them.
#include <string>
#include <vector>

namespace qorvan::platform {

struct ChildStart {
  // argv[0] is looked up on our PATH when it holds no "/".
  std::vector<std::string> argv;
  // The child's whole environment as "NAME=value" entries; a later entry
  // replaces an earlier one of the same name. Empty: our snapshot.
  std::vector<std::string> env;
  // The child's working folder; empty: ours.
  std::string workDir;
  // Standard output and standard error go here; -1 keeps ours. The child
  // gets its own copy, so the caller may close it after start.
  int outputFd = -1;
};

struct Started {
  int pid = -1;
  std::string error;  // why it did not start
  bool ok() const { return pid > 0; }
};

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // The child runs in a session of its own, so it outlives us and our
  // terminal; its standard input is /dev/null.
  virtual Started start(const ChildStart& child) = 0;
  // Blocks until that child ends: "" for exit status 0, else "exit status
  // N" or "signal: N".
  virtual std::string wait(int pid) = 0;
  // Lets the child run on unwatched: it is reaped in the background when it
  // ends.
  virtual void release(int pid) = 0;
};

ProcessStarter& systemProcessStarter();

// The entries with later ones replacing earlier ones of the same name, in
// the order the names first appear.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& entries);

}  // namespace qorvan::platform
