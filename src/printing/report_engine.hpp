#pragma once
// The outside PDF report engine (Node.js in the report-engine folder): what
// start-up needs of it.
#include <string>

namespace qorvan::printing::reportengine {

struct Status {
  bool OK = false;
  std::string Root;            // engine folder
  std::string NodeExecutable;  // path of node
  std::string NodeVersion;
  std::string Error;  // why it is not ready
};

// Finds the engine folder and checks cli.js, node_modules and node. Never fails.
Status Probe();

// Starts the engine daemon in the background. The daemon is not part of this
// server yet, so this does nothing.
void PrewarmDaemon();

}  // namespace qorvan::printing::reportengine
