#pragma once
// Ends processes by their executable's name or file (the Linux form of a forced,
// whole-tree task kill).
#include <string>

namespace qorvan::platform {

class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  // Kills every process whose executable is named exactly name; returns
  // how many were signalled.
  virtual int killByName(const std::string& name) = 0;
  // Kills this user's processes whose executable file is path (links
  // resolved on both sides); returns how many were signalled.
  virtual int killByExecutable(const std::string& path) = 0;
};

ProcessKiller& systemProcessKiller();

}  // namespace qorvan::platform
