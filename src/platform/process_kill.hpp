#pragma once
// Ends processes by their executable's name (the Linux form of a forced,
// whole-tree task kill).
#include <string>

namespace qorvan::platform {

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // Kills every process whose executable is named exactly name; returns
  // how many were signalled.
  virtual int killByName(const std::string& name) = 0;
};

ProcessKiller& systemProcessKiller();

}  // namespace qorvan::platform
